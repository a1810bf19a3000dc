// The platform's fast-boot service, which the fast path asks whether it must be left (a key
// pressed, a hot-key request) and tells when it attempts the boot and starts the image; and the
// hand-off interface the fast path installs for the platform's boot engine.
#pragma once

#include "firmware_support/uefi/base.h"

// {42544F90-B0C2-42F2-884D-2769AE6599C5}
inline constexpr EFI_GUID FastBootServiceProtocolGuid =
    FW_GUID(0x42544F90, 0xB0C2, 0x42F2, 0x88, 0x4D, 0x27, 0x69, 0xAE, 0x65, 0x99, 0xC5);

// Only the first three members are called.
struct FastBootServiceProtocol {
  // EFI_SUCCESS: the fast path must be left. What the two outputs carry is the service's own.
  EFI_STATUS(EFIAPI *CheckInterrupt)(UINT64 *Out1, UINT64 *Out2);
  void(EFIAPI *OnFastBootAttempt)();
  void(EFIAPI *OnImageStart)();
};
static_assert(offsetof(FastBootServiceProtocol, OnImageStart) == 16);

// {30CB7768-ECDE-445A-BAAC-665445095522}
inline constexpr EFI_GUID FastBootHandoffProtocolGuid =
    FW_GUID(0x30CB7768, 0xECDE, 0x445A, 0xBA, 0xAC, 0x66, 0x54, 0x45, 0x09, 0x55, 0x22);

// Installed by the boot manager before it runs the boot engine; the engine calls these.
struct FastBootHandoffProtocol {
  // Boots the recorded option as the fast path would (does nothing for a boot that is not UEFI).
  EFI_STATUS(EFIAPI *BootRecordedOption)();
  // Connects the devices "ConIn" names.
  void(EFIAPI *ConnectConIn)();
  // Whether the boot manager started the recorded image itself.
  BOOLEAN(EFIAPI *IsDirectBootStarted)();
};
static_assert(sizeof(FastBootHandoffProtocol) == 24);
