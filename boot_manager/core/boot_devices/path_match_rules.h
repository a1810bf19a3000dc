// The rules that tell whether one instance of a stored option's path describes a device found
// this boot. Instances come from OS-written variables: the matcher hands a rule only an instance
// that passed the known-path walk (every node at least 4 bytes, an end node within the limit),
// and each rule checks a node's length before it reads the node's fields.
#pragma once

#include "boot_manager/core/boot_devices/boot_device_list.h"
#include "firmware_support/uefi/device_path.h"

using PathMatchRule = BOOLEAN (*)(const EFI_DEVICE_PATH_PROTOCOL *Instance, const BootDeviceNode *Device);

BOOLEAN MatchByDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Instance, const BootDeviceNode *Device);
BOOLEAN MatchHdShortForm(const EFI_DEVICE_PATH_PROTOCOL *Instance, const BootDeviceNode *Device);
BOOLEAN MatchByFilePath(const EFI_DEVICE_PATH_PROTOCOL *Instance, const BootDeviceNode *Device);
BOOLEAN MatchUsbClassWildcard(const EFI_DEVICE_PATH_PROTOCOL *Instance, const BootDeviceNode *Device);
BOOLEAN MatchUriPath(const EFI_DEVICE_PATH_PROTOCOL *Instance, const BootDeviceNode *Device);
BOOLEAN MatchByDeviceName(const EFI_DEVICE_PATH_PROTOCOL *Instance, const BootDeviceNode *Device);

// In order, NULL-terminated; an instance matches a device when one of them says so.
extern const PathMatchRule PathMatchRules[];

// Whether some rule matches Instance (a known path) with Device.
BOOLEAN InstanceMatchesDevice(const EFI_DEVICE_PATH_PROTOCOL *Instance, const BootDeviceNode *Device);
