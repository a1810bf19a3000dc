// What device enumeration keeps during the boot: the boot device list of steps 49 to 56 and the
// driver's registered HII strings.
#pragma once

#include "boot_manager/core/boot_devices/boot_device_list.h"
#include "firmware_support/uefi/protocols/hii.h"

struct BootDeviceState {
  BootDeviceList Devices;
  // Located on first use; looked up again while NULL.
  EFI_HII_STRING_PROTOCOL *HiiString;
  // The driver's string package in the HII database, NULL until RegisterHiiStrings succeeded.
  EFI_HII_HANDLE HiiStringsHandle;
  // The handle of the built-in shell's load-file protocol, NULL until installed; it stays for
  // the rest of the boot.
  EFI_HANDLE ShellLoadFileHandle;
};

extern BootDeviceState gBootDevices;

// An empty list, nothing located or registered.
void ResetBootDeviceState();
