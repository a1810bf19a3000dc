/*
 * Looks up the driver's strings in the HII database, in a language chosen from what the platform
 * asks for and what the string package offers. RegisterHiiStrings has to succeed first, because it
 * fills the package handle in gBootDevices that the lookups pass on; until then LookUpString
 * returns EFI_NOT_READY. A lookup reads the package's languages, lets ChooseLanguage pick one, and
 * walks through the package's own languages if that one is refused. StringOrFallback sits on top
 * and turns any failed lookup into the caller's fallback text.
 */
#include "boot_manager/core/boot_devices/string_lookup.h"

#include "boot_manager/core/boot_devices/boot_device_state.h"
#include "boot_manager/core/boot_devices/identity_text.h"
#include "boot_manager/core/boot_devices/language_choice.h"
#include "boot_manager/core/entry/library_constructors.h"
#include "boot_manager/core/variables/read_variable.h"
#include "firmware_support/memory.h"
#include "firmware_support/pool.h"
#include "firmware_support/services.h"
#include "firmware_support/uefi/system_table.h"

namespace {

constexpr const CHAR8 *kDefaultLanguage = "en-US";

EFI_HII_STRING_PROTOCOL *HiiString() {
  // While the cached pointer is NULL each call locates again, so a protocol installed later is
  // still found.
  if (gBootDevices.HiiString == NULL) {
    gServices.BootServices->LocateProtocol(&EFI_HII_STRING_PROTOCOL_GUID, NULL,
                                           reinterpret_cast<void **>(&gBootDevices.HiiString));
  }
  return gBootDevices.HiiString;
}

EFI_HII_DATABASE_PROTOCOL *HiiDatabase() {
  if (gBmLibrary.HiiDatabase == NULL) {
    gServices.BootServices->LocateProtocol(&EFI_HII_DATABASE_PROTOCOL_GUID, NULL,
                                           reinterpret_cast<void **>(&gBmLibrary.HiiDatabase));
  }
  return gBmLibrary.HiiDatabase;
}

// "PlatformLang" as written by the OS need not be terminated: the value is copied into a block
// one byte longer that ends with a terminator of our own. NULL when the variable is missing.
CHAR8 *ReadPlatformLanguage() {
  UINTN size = 0;
  void *value = NULL;
  if (EFI_ERROR(ReadVariableInto(u"PlatformLang", &EFI_GLOBAL_VARIABLE_GUID, NULL, &size, &value))) {
    PoolFree(value);
    return NULL;
  }
  // Five bytes "en-US" without a terminator become a six-byte block whose last byte stays zero. An
  // empty value gives an empty text, not NULL.
  auto *text = static_cast<CHAR8 *>(PoolAllocZeroed(size + 1));
  if (text != NULL) CopyMem(text, value, size);
  PoolFree(value);
  return text;
}

// The package's languages as one terminated text; NULL when they cannot be read.
CHAR8 *ReadSupportedLanguages(EFI_HII_STRING_PROTOCOL *Strings) {
  UINTN size = 0;
  CHAR8 probe = 0;
  // With a size of 0 the call can only report the bytes needed, so EFI_BUFFER_TOO_SMALL is the
  // expected answer here.
  EFI_STATUS status = Strings->GetLanguages(Strings, gBootDevices.HiiStringsHandle, &probe, &size);
  if (status != EFI_BUFFER_TOO_SMALL || size == 0) return NULL;
  auto *languages = static_cast<CHAR8 *>(PoolAllocZeroed(size + 1));
  if (languages == NULL) return NULL;
  if (EFI_ERROR(Strings->GetLanguages(Strings, gBootDevices.HiiStringsHandle, languages, &size))) {
    PoolFree(languages);
    return NULL;
  }
  return languages;
}

}  // namespace

EFI_STATUS RegisterHiiStrings() {
  // The handle doubles as the mark of a finished registration, which keeps a second call from
  // adding the list twice.
  if (gBootDevices.HiiStringsHandle != NULL) return EFI_SUCCESS;
  EFI_HII_DATABASE_PROTOCOL *database = HiiDatabase();
  if (database == NULL) return EFI_NOT_FOUND;
  EFI_HII_PACKAGE_LIST_HEADER *list = NULL;
  EFI_STATUS status = gServices.BootServices->OpenProtocol(
      gServices.ImageHandle, &EFI_HII_PACKAGE_LIST_PROTOCOL_GUID, reinterpret_cast<void **>(&list),
      gServices.ImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(status)) return status;
  return database->NewPackageList(database, list, NULL, &gBootDevices.HiiStringsHandle);
}

EFI_STATUS LookUpString(EFI_STRING_ID StringId, UINTN *Size, CHAR16 *Buffer) {
  if (Size == NULL) return EFI_INVALID_PARAMETER;
  EFI_HII_STRING_PROTOCOL *strings = HiiString();
  if (strings == NULL || gBootDevices.HiiStringsHandle == NULL) return EFI_NOT_READY;
  CHAR8 *supported = ReadSupportedLanguages(strings);
  if (supported == NULL) return EFI_NOT_FOUND;

  CHAR8 *platform = ReadPlatformLanguage();
  // Without a platform language both entries are the default, so the count of 2 holds either way.
  const CHAR8 *candidates[2] = {platform != NULL ? platform : kDefaultLanguage, kDefaultLanguage};
  CHAR8 language[kLanguageCodeSize];
  EFI_STATUS status = EFI_NOT_FOUND;
  // GetString overwrites *Size, so the caller's capacity is kept here and put back before each
  // retry.
  const UINTN capacity = *Size;
  if (ChooseLanguage(candidates, 2, supported, language)) {
    status =
        strings->GetString(strings, language, gBootDevices.HiiStringsHandle, StringId, Buffer, Size, NULL);
    // Any status but EFI_INVALID_LANGUAGE ends the retries; EFI_BUFFER_TOO_SMALL thus reaches the
    // caller with the needed size in *Size.
    for (UINTN i = 0; status == EFI_INVALID_LANGUAGE && SupportedLanguageAt(supported, i, language); ++i) {
      *Size = capacity;
      status =
          strings->GetString(strings, language, gBootDevices.HiiStringsHandle, StringId, Buffer, Size, NULL);
    }
  }
  PoolFree(platform);
  PoolFree(supported);
  return status;
}

UINTN StringOrFallback(EFI_STRING_ID StringId, const CHAR16 *Fallback, CHAR16 *Buffer, UINTN Chars) {
  // Chars - 1 below would wrap around for an empty buffer.
  if (Chars == 0) return 0;
  UINTN size = Chars * sizeof(CHAR16);
  // A string too long for Buffer counts as a failure too, so the fallback replaces it.
  if (!EFI_ERROR(LookUpString(StringId, &size, Buffer))) {
    // Ends the text before the scan, which therefore stops inside Buffer.
    Buffer[Chars - 1] = 0;
    UINTN length = 0;
    while (Buffer[length] != 0) ++length;
    return length;
  }
  return CopyWideText(Fallback, Buffer, Chars);
}
