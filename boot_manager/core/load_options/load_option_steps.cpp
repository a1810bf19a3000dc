#include "boot_manager/core/load_options/load_option_steps.h"

#include "boot_manager/core/boot_devices/boot_device_steps.h"
#include "boot_manager/core/boot_devices/option_descriptions.h"
#include "boot_manager/core/load_options/boot_option_loading.h"
#include "boot_manager/core/load_options/boot_option_saving.h"
#include "boot_manager/core/load_options/boot_order_fallback.h"
#include "boot_manager/core/load_options/load_option_state.h"
#include "boot_manager/core/load_options/option_groups.h"
#include "boot_manager/core/load_options/option_list_cleanup.h"

// Step 44. The option list is empty at this point of the boot and nothing is freed; device
// enumeration registers the driver's strings and empties its device list.
void ResetOptionLists() {
  ResetBootDeviceEnumeration();
  gLoadOptions.BootOptions = {};
}

// Step 46.
void LoadBootOptions() {
  LoadOptionsFromBootOrder(&gLoadOptions);
}

// Step 48.
void UnwrapHiddenMarker() {
  for (BootOptionNode *node = gLoadOptions.BootOptions.Head; node != NULL; node = node->Next)
    UnwrapHiddenMarkerPath(node);
}

// Step 61.
void RemoveUnmatchedOptions() {
  RemoveOptionsWithoutDevice(&gLoadOptions);
}

namespace {

void DescribeGroupHeader(BootOptionNode *Header) {
  BuildDescription(Header);
}

}  // namespace

// Step 66. A new group header is described as any option is: from its BBS path, the device
// type's name.
void NormalizeOptionGroups() {
  SortOptionList(&gLoadOptions.BootOptions, CompareByGroup);
  RemoveEmptyGroupHeaders(&gLoadOptions.BootOptions);
  AddMissingGroupHeaders(&gLoadOptions.BootOptions, DescribeGroupHeader);
}

// Step 69.
void SaveBootOptions() {
  SortOptionList(&gLoadOptions.BootOptions, CompareByOrder);
  SaveOptionsAndBootOrder(&gLoadOptions);
}

// Step 76.
void BootFromBootOrder() {
  BootEachBootOrderEntry();
}
