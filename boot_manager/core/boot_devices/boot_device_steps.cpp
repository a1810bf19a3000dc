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

// Steps 52, 53, 56 and 57 are built (option_matching.h) but not yet called from the table:
// once options are matched, step 61 deletes every stored option whose device is absent, and the
// simulated machines do not have their disks yet. RunOptionMatchingSteps stands for them.

// Not yet wired: does nothing so far.
void AddBuiltInShellOption() {}

// Not yet wired: does nothing so far.
void MatchOptionsToDevices() {}

// Step 55.
void DropFixedBlockDevices() {
  DropFixedBlockDevicesFrom(&gBootDevices.Devices);
}

// Not yet wired: does nothing so far.
void CreateOptionsForNewDevices() {}

// Not yet wired: does nothing so far.
void RemoveShellOptionUnderSecureBoot() {}

void RunOptionMatchingStep(UINTN Step) {
  switch (Step) {
    case 52:
      AddShellOption(&gLoadOptions.BootOptions);
      break;
    case 53:
      MatchOptions(&gLoadOptions.BootOptions, &gBootDevices.Devices);
      gLoadOptions.OptionsMatchedToDevices = TRUE;
      break;
    case 56:
      CreateOptionsFor(&gLoadOptions.BootOptions, &gBootDevices.Devices);
      break;
    case 57:
      RemoveShellOptionIfSecureBoot(&gLoadOptions.BootOptions);
      break;
    default:
      break;
  }
}
