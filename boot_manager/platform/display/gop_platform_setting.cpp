/*
 * Waits for the GOP platform protocol and then aligns the stored "Setup" level and the platform's
 * current level with the platform's maximum. The registration made at the start is kept in the
 * shared display state, because the notification needs it to find the newly installed instance.
 * Closing the event ends the watch, so each exit of the notification chooses between finishing and
 * waiting for another installation.
 */
#include "boot_manager/platform/display/gop_platform_setting.h"

#include "boot_manager/core/variables/setup_variable.h"
#include "boot_manager/platform/display/display_state.h"
#include "boot_manager/platform/display/gop_level.h"
#include "firmware_support/memory.h"
#include "firmware_support/pool.h"
#include "firmware_support/services.h"
#include "firmware_support/uefi/protocols/gop_platform.h"

namespace {

inline constexpr UINT16 kGopPlatformDataValue = 1;
inline constexpr UINT32 kUnreadLevel = 0xFF;

// Setup level applied: "Setup" bounded and the platform brought to the level. FALSE when
// "Setup" could not be read (or holds no level), so the event stays open.
BOOLEAN ApplySetupLevel(GopPlatformProtocol *Gop, UINT32 Maximum) {
  EFI_RUNTIME_SERVICES *rt = gServices.RuntimeServices;
  auto *setup = static_cast<UINT8 *>(PoolAlloc(kSetupVariableSize));
  if (setup == NULL) return FALSE;
  UINT32 attributes = 0;
  UINTN size = kSetupVariableSize;
  // A failed read is turned into a decision without a level, so it takes the same exit as a value
  // too short to hold one.
  const GopLevelDecision decision =
      EFI_ERROR(rt->GetVariable(kSetupVariableName, &SetupVariableGuid, &attributes, &size, setup))
          ? GopLevelDecision{FALSE, FALSE, 0}
          : DecideGopLevel(setup, size, Maximum);
  if (!decision.HasLevel) {
    PoolFree(setup);
    return FALSE;
  }
  if (decision.RewriteSetup) {
    // Only the four level bytes change. Writing back with the size and attributes just read keeps
    // the rest of the variable as it was.
    CopyMem(setup + kSetupGopLevelOffset, &decision.Level, sizeof decision.Level);
    rt->SetVariable(kSetupVariableName, &SetupVariableGuid, attributes, size, setup);
  }
  PoolFree(setup);

  UINT32 current = kUnreadLevel;
  // The level is set only when the current one was read and differs, so a platform already at the
  // level is not touched. A failed set still counts as applied.
  if (!EFI_ERROR(Gop->GetCurrent(Gop, &current)) && current != decision.Level)
    Gop->SetCurrent(Gop, decision.Level);
  return TRUE;
}

}  // namespace

EFI_STATUS StartGopPlatformWatch() {
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  EFI_EVENT event = NULL;
  EFI_STATUS status = bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ApplyGopPlatformSetting, NULL, &event);
  if (EFI_ERROR(status)) return status;
  status =
      bs->RegisterProtocolNotify(&GopPlatformProtocolGuid, event, &gDisplayHooks.GopPlatformRegistration);
  // Without a registration nothing would signal the event, so it is released here.
  if (EFI_ERROR(status)) bs->CloseEvent(event);
  return status;
}

void EFIAPI ApplyGopPlatformSetting(EFI_EVENT Event, void *Context) {
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  void *iface = NULL;
  // The instance whose installation signalled the event.
  if (EFI_ERROR(bs->LocateProtocol(&GopPlatformProtocolGuid, gDisplayHooks.GopPlatformRegistration, &iface)))
    return;
  auto *gop = static_cast<GopPlatformProtocol *>(iface);
  // An instance with revision 0 ends the watch before anything is written.
  if (gop->Revision == 0) {
    bs->CloseEvent(Event);
    return;
  }
  UINT16 platformData = kGopPlatformDataValue;
  // On failure the event stays open, so the next installation repeats the whole sequence.
  if (EFI_ERROR(gServices.RuntimeServices->SetVariable(u"NBGopPlatformData", &SetupVariableGuid,
                                                       EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof platformData,
                                                       &platformData)))
    return;
  UINT32 maximum = kUnreadLevel;
  // Without a maximum the stored level cannot be bounded, so the watch ends and "Setup" stays
  // unchanged.
  if (EFI_ERROR(gop->GetMaximum(gop, &maximum))) {
    bs->CloseEvent(Event);
    return;
  }
  if (!ApplySetupLevel(gop, maximum)) return;
  bs->CloseEvent(Event);
}
