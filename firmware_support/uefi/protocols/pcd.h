// The PI PCD protocol of the platform's PCD database. Both drivers and the simulator read its
// boolean settings through this one layout.
#pragma once

#include "firmware_support/uefi/base.h"

inline constexpr EFI_GUID PCD_PROTOCOL_GUID =
    FW_GUID(0x11B34006, 0xD85B, 0x4D0A, 0xA2, 0x90, 0xD5, 0xA5, 0x71, 0x31, 0x0E, 0xF7);

struct PcdProtocol {
  void *Slots0To6[7];
  BOOLEAN(EFIAPI *GetBool)(UINTN TokenNumber);
  void *Slots8To19[12];
  // Where the PCD protocol keeps its boolean setter (Set8 at 15, then Set16, Set32, Set64, SetPtr).
  EFI_STATUS(EFIAPI *SetBool)(UINTN TokenNumber, BOOLEAN Value);
};
static_assert(offsetof(PcdProtocol, GetBool) == 7 * sizeof(void *));
static_assert(offsetof(PcdProtocol, SetBool) == 20 * sizeof(void *));
