#include "boot_manager/platform/option_order/option_order_steps.h"

#include "boot_manager/core/load_options/load_option_state.h"
#include "boot_manager/platform/option_order/default_boot_order.h"
#include "boot_manager/platform/option_order/network_option_hiding.h"
#include "boot_manager/platform/option_order/new_option_paths.h"
#include "boot_manager/platform/option_order/new_option_policy.h"
#include "boot_manager/platform/option_order/option_numbering.h"
#include "boot_manager/platform/option_order/option_tags.h"
#include "boot_manager/platform/option_order/setup_item_sync.h"
#include "boot_manager/platform/option_order/windows_to_go.h"

// Step 1.
void SyncSetupItemVariable() {
  WatchSetupItemProvider();
}

// Step 54.
void HideRealtekHttpOption() {
  for (BootOptionNode *node = gLoadOptions.BootOptions.Head; node != NULL; node = node->Next)
    HideKnownHttpOption(node);
}

// Step 58.
void AssignOptionTags() {
  AssignGroupTags(&gLoadOptions.BootOptions);
}

// Step 60.
void SetAsideWindowsToGoOptions() {
  SetAsideWindowsToGo(&gLoadOptions);
}

// Step 62.
void RestoreWindowsToGoOptions() {
  RestoreWindowsToGo(&gLoadOptions);
}

// Step 63.
void HideHttpUriOptions() {
  for (BootOptionNode *node = gLoadOptions.BootOptions.Head; node != NULL; node = node->Next)
    HideHttpUriOption(node);
}

// Step 64.
void NumberNewOptions() {
  NumberNewBootOptions(&gLoadOptions);
}

// Step 65. The array of new options is used up here, whatever the setting.
void ApplyNewOptionPolicy() {
  if (gNewOptionPaths.Count == 0) return;
  PlaceNewOptions(&gLoadOptions.BootOptions, &gNewOptionPaths, PlacementForPolicy(ReadNewOptionPolicy()));
  ForgetNewOptions(&gNewOptionPaths);
}

// Step 68. The order the sort leaves is the order the write-back finds the options in.
void SaveDefaultBootOrder() {
  WriteDefaultBootOrder(&gLoadOptions.BootOptions);
}
