// A platform service the second platform phase calls when the early platform data ask for it.
// Its fourth member takes the interface pointer; its result is not used.
#pragma once

#include "firmware_support/uefi/base.h"

// {ADF318AE-99EC-468C-AA80-E91F5EA02AE0}
inline constexpr EFI_GUID PlatformPhaseServiceGuid =
    FW_GUID(0xADF318AE, 0x99EC, 0x468C, 0xAA, 0x80, 0xE9, 0x1F, 0x5E, 0xA0, 0x2A, 0xE0);

struct PlatformPhaseService {
  void *Slots1To3[3];
  EFI_STATUS(EFIAPI *Run)(PlatformPhaseService *This);
};
static_assert(offsetof(PlatformPhaseService, Run) == 0x18);
