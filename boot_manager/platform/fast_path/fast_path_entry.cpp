/*
 * Runs the fast-boot table from its first entry until one returns an error, recording progress in
 * gFastPath.Run. Without the fast-boot service it leaves before touching the policy.
 */
#include "boot_manager/platform/fast_path/fast_path_entry.h"

#include "boot_manager/platform/boot_records/boot_records_state.h"
#include "boot_manager/platform/boot_records/fast_boot_decision.h"
#include "boot_manager/platform/fast_path/fast_path_state.h"
#include "boot_manager/platform/fast_path/locate_protocol.h"

void RunFastPath() {
  gFastPath.FastBootService = LocateOrNull<FastBootServiceProtocol>(FastBootServiceProtocolGuid);
  if (gFastPath.FastBootService == NULL) {
    gFastPath.Run.End = FastPathEnd::NoService;
    return;
  }
  FastBootPolicy *policy = gBootRecords.Policy;
  policy->InFastBoot = 1;
  // Assumed up front; a failing entry overwrites it below.
  gFastPath.Run.End = FastPathEnd::TableCompleted;
  for (const FastBootStepEntry *entry = FastBootSteps; entry->Step != NULL; ++entry) {
    gFastPath.Run.LastEntry = entry->Number;
    gFastPath.Run.Status = entry->Step();
    if (EFI_ERROR(gFastPath.Run.Status)) {
      gFastPath.Run.End = FastPathEnd::EntryFailed;
      break;
    }
  }
  // The hooks still see InFastBoot set, since it is cleared only afterwards.
  RunNormalPathHooks();
  policy->InFastBoot = 0;
}
