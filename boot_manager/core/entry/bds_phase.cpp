/*
 * Fills the values that the boot steps read and then runs the steps in table order. The
 * preparation functions leave their results in gBootManager, from which RunBdsSteps takes the
 * progress service. PrepareBdsPhase has to run first, or the steps would see an empty handle
 * snapshot and no boot mode.
 */
#include "boot_manager/core/entry/bds_phase.h"

#include "boot_manager/core/entry/boot_manager_state.h"
#include "boot_manager/core/entry/boot_performance_stamp.h"
#include "firmware_support/services.h"

namespace {

inline constexpr CHAR16 kTimeoutName[] = u"Timeout";
inline constexpr UINT16 kFirstBootTimeout = 1;
inline constexpr UINT32 kTimeoutAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

UINT32 DriverOptionPolicyFor(UINT32 BootMode) {
  if (BootMode == BOOT_ON_FLASH_UPDATE || BootMode == BOOT_IN_RECOVERY_MODE)
    return kDriverOptionPolicyFlashUpdateOrRecovery;
  return kDriverOptionPolicyDefault;
}

}  // namespace

void CreateTimeoutOnFirstBoot() {
  EFI_RUNTIME_SERVICES *rt = gServices.RuntimeServices;
  UINTN size = 0;
  // With size 0 an existing variable answers EFI_BUFFER_TOO_SMALL. Only EFI_NOT_FOUND leads to a
  // write, so a value already set, or one that cannot be read, is left alone.
  if (rt->GetVariable(kTimeoutName, &EFI_GLOBAL_VARIABLE_GUID, NULL, &size, NULL) != EFI_NOT_FOUND) return;
  UINT16 timeout = kFirstBootTimeout;
  rt->SetVariable(kTimeoutName, &EFI_GLOBAL_VARIABLE_GUID, kTimeoutAttributes, sizeof(timeout), &timeout);
}

void TakeAllHandlesAtEntry() {
  HandleSnapshot &snapshot = gBootManager.AllHandlesAtEntry;
  // Cleared first, so that a failed lookup leaves an empty snapshot over which loops run zero
  // times.
  snapshot.Count = 0;
  snapshot.Handles = NULL;
  UINTN count = 0;
  EFI_HANDLE *handles = NULL;
  if (EFI_ERROR(gServices.BootServices->LocateHandleBuffer(AllHandles, NULL, NULL, &count, &handles))) return;
  snapshot.Count = handles != NULL ? count : 0;
  // The buffer is kept for the later steps and must not be freed here. Handles created after this
  // point are not in it.
  snapshot.Handles = handles;
}

// The PI boot mode sits in the handoff HOB, which the HOB list starts with. A list that does
// not start with a complete handoff HOB is treated like a missing one.
void TakeBootMode() {
  gBootManager.BootMode = 0;
  const auto *first = static_cast<const EFI_HOB_GENERIC_HEADER *>(GetHobList());
  // The length test makes sure that the BootMode field lies inside the HOB before it is read.
  if (first != NULL && first->HobType == EFI_HOB_TYPE_HANDOFF &&
      first->HobLength >= offsetof(EFI_HOB_HANDOFF_INFO_TABLE, BootMode) + sizeof(UINT32)) {
    gBootManager.BootMode = reinterpret_cast<const EFI_HOB_HANDOFF_INFO_TABLE *>(first)->BootMode;
  }
  // Also runs when no boot mode was found: mode 0 is neither flash update nor recovery and gives
  // the default policy.
  gBootManager.DriverOptionPolicy = DriverOptionPolicyFor(gBootManager.BootMode);
}

void RunBdsSteps(const BdsStep *Table) {
  // The table has to end with NULL, as nothing else stops the walk.
  for (const BdsStep *step = Table; *step != NULL; ++step) {
    // Read before every step: a step may replace or clear the progress service.
    StepProgressProtocol *progress = gBootManager.StepProgress;
    if (progress != NULL) progress->OnStep(progress);
    (*step)();
  }
}

void LocateStepProgress() {
  void *progress = NULL;
  // NULL makes RunBdsSteps run the steps without progress calls.
  if (EFI_ERROR(gServices.BootServices->LocateProtocol(&StepProgressProtocolGuid, NULL, &progress)))
    progress = NULL;
  gBootManager.StepProgress = static_cast<StepProgressProtocol *>(progress);
}

void PrepareBdsPhase() {
  CreateTimeoutOnFirstBoot();
  WatchBootPerformanceStamp();
  TakeAllHandlesAtEntry();
  TakeBootMode();
  LocateStepProgress();
}
