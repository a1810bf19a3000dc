// The runtime buffer of the boot-time BIOS Guard update, allocated by the library set-up so
// that it exists before the firmware-management hook needs it.
#pragma once

#include "firmware_support/uefi/base.h"

inline constexpr UINTN kBiosGuardUpdateBufferSize = 0x10048;

struct BiosGuardState {
  void *UpdateBuffer;  // kBiosGuardUpdateBufferSize bytes of runtime-services data, or NULL
};

extern BiosGuardState gBiosGuard;

// A failed allocation leaves the buffer NULL.
void AllocateBiosGuardUpdateBuffer();
