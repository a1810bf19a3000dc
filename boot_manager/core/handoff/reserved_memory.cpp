/*
 * Turns tagged reserved ranges of the GCD memory map into system memory, working from a snapshot
 * of the map so that its own changes do not disturb the loop.
 */
#include "boot_manager/core/handoff/reserved_memory.h"

#include "firmware_support/services.h"

BOOLEAN IsTaggedReservedRange(const EFI_GCD_MEMORY_SPACE_DESCRIPTOR &Descriptor) {
  return Descriptor.GcdMemoryType == EfiGcdMemoryTypeReserved &&
         (Descriptor.Capabilities & kReservedTagMask) == kReservedTagReturnToSystem;
}

void ReleaseTaggedReservedRanges() {
  EFI_DXE_SERVICES *dxe = GetDxeServices();
  if (gServices.SystemTable == NULL || dxe == NULL) return;
  UINTN count = 0;
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR *map = NULL;
  if (EFI_ERROR(dxe->GetMemorySpaceMap(&count, &map)) || map == NULL) return;
  for (UINTN i = 0; i < count; ++i) {
    const EFI_GCD_MEMORY_SPACE_DESCRIPTOR &d = map[i];
    if (!IsTaggedReservedRange(d)) continue;
    // Removal comes first because GCD refuses to add memory over a range it already holds.
    if (EFI_ERROR(dxe->RemoveMemorySpace(d.BaseAddress, d.Length))) continue;
    // Capabilities 0x830000000000000F, for example, become 0xF.
    dxe->AddMemorySpace(EfiGcdMemoryTypeSystemMemory, d.BaseAddress, d.Length,
                        d.Capabilities & kReleasedCapabilitiesMask);
  }
  gServices.BootServices->FreePool(map);
}
