// The one formatting engine both drivers carry: printf-like conversions without floating
// point, narrow (CHAR8) or wide (CHAR16) output from a narrow or wide format, or only a count.
//
// Variable arguments: these functions use the build's own va_list (clang's builtin, a char *
// under the Microsoft x64 convention of the .efi build, the System V structure in host
// builds). They are deliberately not EFIAPI: a variadic EFIAPI function would need
// __builtin_ms_va_list in host builds, and nothing outside a driver calls them. Any firmware
// function, EFIAPI or not, may call them.
//
// Arguments are read as the conversion says: %d %u %x %X and %c an int (64-bit with l/L),
// %p and %r a 64-bit value, * a UINTN, %a %s %S %g %t a pointer. Pass widths from * as UINTN.
#pragma once

#include <stdarg.h>

#include "firmware_support/uefi/base.h"

// Engine options, combinable.
inline constexpr UINTN kFormatWideOutput = 0x1;  // output characters are CHAR16, else CHAR8
inline constexpr UINTN kFormatWideFormat = 0x2;  // the format string is CHAR16, else CHAR8
inline constexpr UINTN kFormatCountOnly = 0x4;   // write nothing; return the full length

// A buffer or a format longer than this makes a call return 0 without output. Widths and
// precisions above it are clamped to it, as no buffer could hold more.
inline constexpr UINTN kFormatMaxCharacters = 1000000;

// Characters written (terminator not counted), or in count-only mode the full length. Output
// stops one character before the end of the buffer and is always terminated. Returns 0 for a
// NULL format, and outside count-only mode for a NULL buffer or a zero size.
UINTN FormatEngine(void *Buffer, UINTN BufferSizeInCharacters, UINTN Options, const void *Format,
                   va_list Arguments);

// Wide output from a wide format; the size is in bytes and halved into characters.
UINTN FormatToWide(CHAR16 *Buffer, UINTN BufferSizeInBytes, const CHAR16 *Format, ...);

// Narrow output from a narrow format. Of Options only kFormatCountOnly has an effect.
UINTN FormatToNarrow(CHAR8 *Buffer, UINTN BufferSizeInCharacters, UINTN Options, const CHAR8 *Format, ...);
