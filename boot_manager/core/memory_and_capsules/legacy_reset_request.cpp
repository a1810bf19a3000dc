/*
 * Records a reset request as a flag, which the memory type update's handler acts on at legacy
 * boot.
 */
#include "boot_manager/core/memory_and_capsules/legacy_reset_request.h"

#include "boot_manager/core/entry/boot_manager_state.h"

LegacyResetRequestProtocol gLegacyResetRequestProtocol = {
    kLegacyResetRequestProtocolRevision,
    RequestLegacyReset,
};

EFI_STATUS EFIAPI RequestLegacyReset() {
  gBootManager.LegacyResetRequested = TRUE;
  return EFI_SUCCESS;
}
