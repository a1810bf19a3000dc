// The module state of the boot-time BIOS Guard update: the runtime buffer the SMM validation
// travels in, allocated by the library set-up so that it exists before the firmware-management
// hook needs it, and the SMM communication protocol, looked up once.
#pragma once

#include "firmware_support/uefi/protocols/smm_communication.h"

inline constexpr UINTN kBiosGuardUpdateBufferSize = 0x10048;

struct BiosGuardState {
  void *UpdateBuffer;  // kBiosGuardUpdateBufferSize bytes of runtime-services data, or NULL
  BOOLEAN SmmCommunicationLookedUp;
  EFI_SMM_COMMUNICATION_PROTOCOL *SmmCommunication;  // NULL when the lookup failed
};

extern BiosGuardState gBiosGuard;

// A failed allocation leaves the buffer NULL.
void AllocateBiosGuardUpdateBuffer();
