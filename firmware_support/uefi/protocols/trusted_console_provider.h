// The platform's trusted-console provider: whether it is enabled and the console path it
// trusts. Ten slots; only the first and the tenth are called.
#pragma once

#include "firmware_support/uefi/device_path.h"

// {919383DE-EBAC-4924-0194-5259E00D657A}
inline constexpr EFI_GUID TrustedConsoleProviderProtocolGuid =
    FW_GUID(0x919383DE, 0xEBAC, 0x4924, 0x01, 0x94, 0x52, 0x59, 0xE0, 0x0D, 0x65, 0x7A);

struct TrustedConsoleProviderProtocol {
  // TRUE with *Path set: the provider's (multi-instance) path; it stays the provider's.
  BOOLEAN(EFIAPI *GetTrustedPath)(EFI_DEVICE_PATH_PROTOCOL **Path);
  void *Slots2To9[8];
  BOOLEAN(EFIAPI *IsEnabled)();
};
static_assert(offsetof(TrustedConsoleProviderProtocol, GetTrustedPath) == 0x00);
static_assert(offsetof(TrustedConsoleProviderProtocol, IsEnabled) == 0x48);
