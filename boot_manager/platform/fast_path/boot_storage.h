// Entries 10 to 12: the storage the recorded boot needs, as the policy's storage mode says, and
// the NVMe and UFS controllers when the policy enables them.
#pragma once

#include "firmware_support/uefi/device_path.h"

// StorageConnectMode values.
inline constexpr UINT8 kStorageConnectRecordedDevice = 0;
inline constexpr UINT8 kStorageConnectAllControllers = 1;

// What the recorded device's controller class (configuration word 0x0A: base class high byte,
// subclass low byte) makes ConnectRecordedDevice do.
enum class RecordedStorageAction : UINT8 { Nothing, ConnectAllControllers, ConnectPathInstances };
RecordedStorageAction RecordedStorageActionFor(UINT16 ClassWord);

// Entry 10: mode 0 connects the recorded device (its error is the entry's result), mode 1 every
// IDE, SATA and RAID controller, any other mode nothing.
EFI_STATUS ConnectBootStorage();

// EFI_SUCCESS at once for the built-in shell; otherwise the PCI function the recorded path goes
// through (its lookup's or opening's status when there is none) decides by its class.
EFI_STATUS ConnectRecordedDevice();

// Every PCI controller of 01/01, then 01/06, then 01/04, connected recursively.
void ConnectAllStorageControllers();

// Each instance of Path connected down to its end, as far as drivers make its nodes appear: an
// instance that cannot be located, or whose connection makes no progress or fails, is left.
void ConnectPathInstances(const EFI_DEVICE_PATH_PROTOCOL *Path);

// Entries 11 and 12: every NVMe (01/08) or UFS (01/09) controller, recursively, when enabled.
EFI_STATUS ConnectNvmeControllers();
EFI_STATUS ConnectUfsControllers();
