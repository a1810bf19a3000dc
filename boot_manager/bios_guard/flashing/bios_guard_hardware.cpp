/*
 * Answers the update's questions from MSRs, chipset registers and the HOB list, reading afresh on
 * each call, and starts a run through an I/O port.
 */
#include "boot_manager/bios_guard/flashing/bios_guard_hardware.h"

#include "firmware_support/cpu_access.h"
#include "firmware_support/services.h"
#include "firmware_support/uefi/hob.h"

BOOLEAN BiosGuardAvailableAndEnabled() {
  // Tested first, so the feature control MSR is not read on a processor that reports no BIOS
  // Guard.
  if ((ReadMsr(kMsrPlatformInfo) & kPlatformInfoBiosGuardAvailable) == 0) return FALSE;
  return (ReadMsr(kMsrPlatformFeatureControl) & kFeatureControlBiosGuardEnabled) != 0;
}

BOOLEAN TopSwapActive() {
  const BOOLEAN lpc = (MmioRead32(kLpcBiosControl) & kBiosControlTopSwapStatus) != 0;
  const BOOLEAN spi = (MmioRead32(kSpiBiosControl) & kBiosControlTopSwapStatus) != 0;
  // One bit set alone counts as inactive.
  return lpc && spi;
}

// The HOB list starts with the handoff HOB; a list that does not is taken as having none.
UINT32 CurrentBootMode() {
  const auto *first = static_cast<const EFI_HOB_GENERIC_HEADER *>(GetHobList());
  // The length must reach the end of BootMode, so a short HOB is not read past its end.
  if (first == NULL || first->HobType != EFI_HOB_TYPE_HANDOFF ||
      first->HobLength < offsetof(EFI_HOB_HANDOFF_INFO_TABLE, BootMode) + sizeof(UINT32))
    return BOOT_WITH_FULL_CONFIGURATION;
  return reinterpret_cast<const EFI_HOB_HANDOFF_INFO_TABLE *>(first)->BootMode;
}

void TriggerBiosGuard(UINT16 TriggerPort) {
  IoWrite8(TriggerPort, 0);
  // Follows the port write so that later reads come from memory, not from lines cached before the
  // run.
  WriteBackInvalidateCaches();
}
