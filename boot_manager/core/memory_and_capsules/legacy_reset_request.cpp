#include "boot_manager/core/legacy_reset_request.h"

#include "boot_manager/core/boot_manager_state.h"

LegacyResetRequestProtocol gLegacyResetRequestProtocol = {
    kLegacyResetRequestProtocolRevision,
    RequestLegacyReset,
};

EFI_STATUS EFIAPI RequestLegacyReset() {
  gBootManager.LegacyResetRequested = TRUE;
  return EFI_SUCCESS;
}
