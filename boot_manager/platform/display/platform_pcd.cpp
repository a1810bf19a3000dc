/*
 * Reads and sets boolean platform settings through the PCD protocol. All access goes through one
 * lookup that keeps the found interface in the shared display state.
 */
#include "boot_manager/platform/display/platform_pcd.h"

#include "boot_manager/platform/display/display_state.h"
#include "firmware_support/services.h"
#include "firmware_support/uefi/protocols/pcd.h"

namespace {

PcdProtocol *Pcd() {
  // Only success is cached: a failed lookup resets the pointer to NULL, so the next call searches
  // again.
  if (gDisplayHooks.Pcd == NULL &&
      EFI_ERROR(gServices.BootServices->LocateProtocol(&PCD_PROTOCOL_GUID, NULL, &gDisplayHooks.Pcd)))
    gDisplayHooks.Pcd = NULL;
  return static_cast<PcdProtocol *>(gDisplayHooks.Pcd);
}

}  // namespace

BOOLEAN ReadPlatformPcdBool(UINTN Token, BOOLEAN *Value) {
  PcdProtocol *pcd = Pcd();
  if (pcd == NULL) return FALSE;
  *Value = pcd->GetBool(Token);
  return TRUE;
}

BOOLEAN PlatformPcdIsTrue(UINTN Token) {
  BOOLEAN value = FALSE;
  // Without the protocol the read returns FALSE and the value is never consulted.
  return ReadPlatformPcdBool(Token, &value) && value;
}

EFI_STATUS SetPlatformPcdBool(UINTN Token, BOOLEAN Value) {
  PcdProtocol *pcd = Pcd();
  if (pcd == NULL) return EFI_NOT_FOUND;
  return pcd->SetBool(Token, Value);
}
