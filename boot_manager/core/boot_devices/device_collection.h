// Building and thinning the boot device list (steps 49, 50 and 55).
#pragma once

#include "boot_manager/core/boot_devices/boot_device_list.h"

// A platform filter: TRUE removes the device.
using BootDeviceFilter = BOOLEAN (*)(const BootDeviceNode *Device);

// The platform's filters, NULL-terminated; none in this configuration.
extern const BootDeviceFilter DeviceFilterTable[];

// Appends the load-file handles, then the file-system handles, then the BBS entries that are
// not ignored. A handle with both protocols is listed once, at its load-file place: a second
// entry would find every option taken and become a new option at every boot.
void CollectBootDeviceList(BootDeviceList *List);

// Removes every device for which one of Filters (NULL-terminated) returns TRUE.
void FilterBootDeviceList(BootDeviceList *List, const BootDeviceFilter *Filters);

// Removes the UEFI devices whose handle carries block I/O with media that is not removable.
void DropFixedBlockDevicesFrom(BootDeviceList *List);

// The handle stored in a BBS entry's IBV1 (low half) and IBV2 (high half) words.
EFI_HANDLE BbsEntryHandle(const BBS_TABLE *Entry);
