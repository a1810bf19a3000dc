#include "boot_manager/core/boot_devices/boot_device_steps.h"

#include "boot_manager/core/boot_devices/boot_device_state.h"
#include "boot_manager/core/boot_devices/device_collection.h"
#include "boot_manager/core/boot_devices/string_lookup.h"

void ResetBootDeviceEnumeration() {
  RegisterHiiStrings();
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

// Not yet implemented: does nothing so far.
void AddBuiltInShellOption() {}

// Not yet implemented: does nothing so far.
void MatchOptionsToDevices() {}

// Step 55.
void DropFixedBlockDevices() {
  DropFixedBlockDevicesFrom(&gBootDevices.Devices);
}

// Not yet implemented: does nothing so far.
void CreateOptionsForNewDevices() {}

// Not yet implemented: does nothing so far.
void RemoveShellOptionUnderSecureBoot() {}
