// The driver's own strings: registering its HII package and fetching a string in the platform's
// language.
#pragma once

#include "firmware_support/uefi/protocols/hii.h"

// Adds the package list the image carries (the package-list protocol on its image handle) to
// the HII database with no driver handle. Done once; later calls return EFI_SUCCESS.
EFI_STATUS RegisterHiiStrings();

// String StringId of the driver's package into Buffer. *Size: capacity in bytes on entry,
// bytes written (terminator included) or needed on return. The language is the first of
// "PlatformLang" (or "en-US" when it is missing) and "en-US" that the package supports, else its
// first language; a language the package then refuses gives way to each of its languages in turn.
EFI_STATUS LookUpString(EFI_STRING_ID StringId, UINTN *Size, CHAR16 *Buffer);

// The string into Buffer (Chars characters), or Fallback when it cannot be fetched (NULL: an
// empty text). Returns the characters written.
UINTN StringOrFallback(EFI_STRING_ID StringId, const CHAR16 *Fallback, CHAR16 *Buffer, UINTN Chars);
