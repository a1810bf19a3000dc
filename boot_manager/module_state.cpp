/*
 * Puts the module state back to its start values in one pass. Structures that may start as zero
 * bytes are cleared here directly, and the rest go through a reset function of their own module.
 * The entry point runs this before the constructors and before any other step that fills these
 * structures.
 */
#include "boot_manager/module_state.h"

#include "boot_manager/bios_guard/bios_guard_buffer.h"
#include "boot_manager/core/boot_devices/boot_device_state.h"
#include "boot_manager/core/consoles/console_state.h"
#include "boot_manager/core/entry/boot_manager_state.h"
#include "boot_manager/core/entry/boot_performance_stamp.h"
#include "boot_manager/core/entry/library_constructors.h"
#include "boot_manager/core/handoff/handoff_state.h"
#include "boot_manager/core/image_load_policy/image_load_policy.h"
#include "boot_manager/core/load_options/load_option_state.h"
#include "boot_manager/core/memory_and_capsules/capsules.h"
#include "boot_manager/core/memory_and_capsules/memory_type_update.h"
#include "boot_manager/core/memory_and_capsules/secure_boot_state.h"
#include "boot_manager/platform/connect_policies/handle_snapshots.h"
#include "boot_manager/platform/display/display_state.h"
#include "boot_manager/platform/usb/usb_prep_state.h"
#include "boot_manager/platform/option_order/new_option_paths.h"
#include "boot_manager/platform/option_order/setup_item_sync.h"
#include "boot_manager/platform/boot_records/boot_records_state.h"
#include "boot_manager/platform/fast_path/fast_path_state.h"
#include "firmware_support/memory.h"

void ResetModuleState() {
  // ZeroBytes only overwrites: a pool pointer or event held in one of these structures is lost,
  // not released, so a call in mid-boot would leak it.
  ZeroBytes(&gBootManager, sizeof(gBootManager));
  ZeroBytes(&gBmLibrary, sizeof(gBmLibrary));
  ZeroBytes(&gBootPerfStamp, sizeof(gBootPerfStamp));
  ZeroBytes(&gBiosGuard, sizeof(gBiosGuard));
  ZeroBytes(&gHandoff, sizeof(gHandoff));
  ZeroBytes(&gConsoles, sizeof(gConsoles));
  ZeroBytes(&gConnectPolicies, sizeof(gConnectPolicies));
  ResetUsbPrepState();
  ZeroBytes(&gDisplayHooks, sizeof(gDisplayHooks));
  ResetImageLoadPolicy();
  ResetMemoryTypeUpdateState();
  // Zeroing would not do here: a byte of 0 counts as already read, and IsSecureBootEnabled would
  // answer FALSE without reading the variable.
  ResetSecureBootState();
  ResetCapsuleProcessingState();
  ResetLoadOptionState();
  ResetBootDeviceState();
  ResetSetupItemSyncState();
  ResetNewOptionPaths();
  // Leaves Policy NULL, which CheckBootModeAndBootNext answers with FALSE until the policy is
  // located.
  ZeroBytes(&gBootRecords, sizeof(gBootRecords));
  ZeroBytes(&gFastPath, sizeof(gFastPath));
}
