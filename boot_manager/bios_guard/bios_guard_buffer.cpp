/*
 * Holds the update's shared state, zeroed at start, so the buffer pointer reads NULL until
 * allocation.
 */
#include "boot_manager/bios_guard/bios_guard_buffer.h"

#include "firmware_support/pool.h"

BiosGuardState gBiosGuard = {};

void AllocateBiosGuardUpdateBuffer() {
  gBiosGuard.UpdateBuffer = PoolAllocOfType(EfiRuntimeServicesData, kBiosGuardUpdateBufferSize);
}
