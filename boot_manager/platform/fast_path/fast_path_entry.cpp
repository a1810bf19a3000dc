#include "boot_manager/platform/fast_path/fast_path_entry.h"

#include "boot_manager/platform/boot_records/fast_boot_decision.h"
#include "boot_manager/platform/boot_records/last_boot_recorder.h"

void RunFastPath() {
  RegisterLastBootRecorder();
  RunNormalPathHooks();
}
