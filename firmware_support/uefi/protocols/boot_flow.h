// The platform's boot flow around the boot manager: the before-boot service it calls just
// before, and the boot engine (menu and the actual boot) it hands over to.
#pragma once

#include "firmware_support/uefi/base.h"

// {A340C064-723C-4A9C-A4DD-D5B47A26FBB0}
inline constexpr EFI_GUID BeforeBootHookProtocolGuid =
    FW_GUID(0xA340C064, 0x723C, 0x4A9C, 0xA4, 0xDD, 0xD5, 0xB4, 0x7A, 0x26, 0xFB, 0xB0);

// Only the fifth member is called; it takes no argument.
struct BeforeBootHookProtocol {
  void *Members0To3[4];
  void(EFIAPI *BeforeBoot)();
};

// {8A91B1E1-56C7-4ADC-ABEB-1C2CA1729EFF}
inline constexpr EFI_GUID BootEngineProtocolGuid =
    FW_GUID(0x8A91B1E1, 0x56C7, 0x4ADC, 0xAB, 0xEB, 0x1C, 0x2C, 0xA1, 0x72, 0x9E, 0xFF);

// Only the first member is called: the boot flow, which returns when nothing was booted.
struct BootEngineProtocol {
  void(EFIAPI *Run)();
};
