#include "boot_manager/core/boot_manager_state.h"

#include "firmware_support/memory.h"

BootManagerState gBootManager = {};

void ResetBootManagerState() {
  ZeroBytes(&gBootManager, sizeof(gBootManager));
}
