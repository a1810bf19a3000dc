// String lengths with a cap that stops a walk over an unterminated string.
#pragma once

#include "firmware_support/uefi/base.h"

inline constexpr UINTN kStringLengthCap = 1000000;

// Characters before the terminator; 0 for NULL; a string that reaches the cap counts as
// kStringLengthCap + 1.
UINTN WideStrLength(const CHAR16 *String);
UINTN NarrowStrLength(const CHAR8 *String);
