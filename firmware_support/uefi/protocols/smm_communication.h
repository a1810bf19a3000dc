// SMM communication protocol (PI, volume 4): a DXE driver's way to hand a buffer to an SMM
// handler named by the buffer's header GUID.
#pragma once

#include "firmware_support/uefi/system_table.h"

inline constexpr EFI_GUID EFI_SMM_COMMUNICATION_PROTOCOL_GUID =
    FW_GUID(0xC68ED8E2, 0x9DC6, 0x4CBD, 0x9D, 0x94, 0xDB, 0x65, 0xAC, 0xC5, 0xC3, 0x32);

struct EFI_SMM_COMMUNICATE_HEADER {
  EFI_GUID HeaderGuid;
  UINTN MessageLength;  // bytes of Data
  UINT8 Data[1];
};
static_assert(offsetof(EFI_SMM_COMMUNICATE_HEADER, Data) == 24);

struct EFI_SMM_COMMUNICATION_PROTOCOL {
  // CommSize: in, the whole buffer's size; out, the size the handler returned.
  EFI_STATUS(EFIAPI *Communicate)
  (EFI_SMM_COMMUNICATION_PROTOCOL *This, void *CommBuffer, UINTN *CommSize);
};
