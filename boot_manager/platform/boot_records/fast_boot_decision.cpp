/*
 * Works out whether this boot may go fast and stores the outcome in gBootRecords. The policy
 * protocol, its enable flag and the Setup variable must be in order before the walk through
 * FastBootChecks starts. A refusing check sends the boot through the normal-path hooks, while
 * reaching the table's end runs the fast path; a stop before the walk does neither.
 */
#include "boot_manager/platform/boot_records/fast_boot_decision.h"

#include "boot_manager/platform/boot_records/boot_record_steps.h"
#include "boot_manager/platform/boot_records/boot_records_state.h"
#include "boot_manager/platform/boot_records/last_boot_recorder.h"
#include "boot_manager/platform/connect_policies/handle_snapshots.h"
#include "boot_manager/platform/fast_path/fast_path_entry.h"
#include "boot_manager/platform/fast_path/fast_path_undo.h"
#include "firmware_support/services.h"

const NormalPathHook NormalPathHooks[] = {ClearLastBoot, RestoreUsbAfterFastBoot, UnregisterHiiStrings, NULL};

void RunNormalPathHooks() {
  for (const NormalPathHook *hook = NormalPathHooks; *hook != NULL; ++hook) (*hook)();
}

namespace {

void Decide() {
  void *iface = NULL;
  if (EFI_ERROR(gServices.BootServices->LocateProtocol(&FastBootPolicyProtocolGuid, NULL, &iface)) ||
      iface == NULL) {
    gBootRecords.Outcome = FastBootOutcome::PolicyAbsent;
    return;
  }
  // Stored before the enable flag is tested, because the last-boot recorder also reads the policy
  // through gBootRecords, even with fast boot disabled.
  gBootRecords.Policy = static_cast<FastBootPolicy *>(iface);
  if (gBootRecords.Policy->FastBootEnabled == 0) {
    gBootRecords.Outcome = FastBootOutcome::FastBootDisabled;
    return;
  }

  UINTN size = sizeof gBootRecords.SetupBuffer;
  if (EFI_ERROR(gServices.RuntimeServices->GetVariable(kSetupName, &SetupVariableGuid, NULL, &size,
                                                       gBootRecords.SetupBuffer))) {
    gBootRecords.Outcome = FastBootOutcome::SetupUnreadable;
    return;
  }

  const FastBootCheckEntry *entry = FastBootChecks;
  while (entry->Check != NULL && entry->Check(gBootRecords.SetupBuffer)) ++entry;
  // Set before RunFastPath, so the outcome stands even if that call does not return. The
  // terminating entry has a StopsAs too, which is what a walk with no refusal stores.
  gBootRecords.Outcome = entry->StopsAs;
  if (entry->Check == NULL) {
    RunFastPath();
    return;
  }
  RunNormalPathHooks();
}

}  // namespace

void DecideFastBoot() {
  Decide();
  // Whatever the decision, the fast path has taken the early handle snapshot over or will never
  // run: neither snapshot of the early steps has a reader left.
  ReleaseHandleSnapshots();
}
