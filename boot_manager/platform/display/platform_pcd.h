// The platform's boolean PCD settings the display hooks read and set.
#pragma once

#include "firmware_support/uefi/base.h"

// Token 413: the platform phase service is not to be called. Token 600: trusted-device support
// is on.
inline constexpr UINTN kPcdSkipPlatformPhaseService = 413;
inline constexpr UINTN kPcdTrustedDeviceSupport = 600;

// TRUE with *Value set when the PCD protocol can be located; FALSE (nothing read) otherwise.
BOOLEAN ReadPlatformPcdBool(UINTN Token, BOOLEAN *Value);
// TRUE only when the PCD protocol is present and the token reads TRUE.
BOOLEAN PlatformPcdIsTrue(UINTN Token);
// Sets the token through the PCD protocol; EFI_NOT_FOUND without one.
EFI_STATUS SetPlatformPcdBool(UINTN Token, BOOLEAN Value);
