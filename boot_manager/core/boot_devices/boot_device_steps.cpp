#include "boot_manager/core/boot_devices/boot_device_steps.h"

#include "boot_manager/core/boot_devices/boot_device_state.h"
#include "boot_manager/core/boot_devices/built_in_shell_load_file.h"
#include "boot_manager/core/boot_devices/device_collection.h"
#include "boot_manager/core/boot_devices/option_matching.h"
#include "boot_manager/core/boot_devices/string_lookup.h"
#include "boot_manager/core/load_options/load_option_state.h"

// The shell's load-file handle is installed here on the normal path as the fast path installs
// it on its own: without it a stored shell option finds no device at step 53 and step 61 deletes
// it at every normal boot.
void ResetBootDeviceEnumeration() {
  RegisterHiiStrings();
  InstallBuiltInShellLoadFile();
  FreeBootDeviceList(&gBootDevices.Devices);
}

// Step 49.
void CollectBootDevices() {
  CollectBootDeviceList(&gBootDevices.Devices);
}

// Step 50.
void FilterBootDevices() {
  FilterBootDeviceList(&gBootDevices.Devices, DeviceFilterTable);
}

// Step 52.
void AddBuiltInShellOption() {
  AddShellOption(&gLoadOptions.BootOptions);
}

// Step 53. From here on step 61 may delete the options that found no device.
void MatchOptionsToDevices() {
  MatchOptions(&gLoadOptions.BootOptions, &gBootDevices.Devices);
  gLoadOptions.OptionsMatchedToDevices = TRUE;
}

// Step 55.
void DropFixedBlockDevices() {
  DropFixedBlockDevicesFrom(&gBootDevices.Devices);
}

// Step 56.
void CreateOptionsForNewDevices() {
  CreateOptionsFor(&gLoadOptions.BootOptions, &gBootDevices.Devices);
}

// Step 57.
void RemoveShellOptionUnderSecureBoot() {
  RemoveShellOptionIfSecureBoot(&gLoadOptions.BootOptions);
}
