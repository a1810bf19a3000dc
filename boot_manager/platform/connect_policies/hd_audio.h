// The Intel HD audio controllers, connected ahead of the generic device connection.
#pragma once

#include "firmware_support/uefi/system_table.h"

// Connects (recursively, then along its own device path) every PCI function of class 04/03 with
// vendor ID 0x8086 that has a device path. The failure of the PCI I/O handle lookup is the result;
// otherwise EFI_SUCCESS whatever the connects gave.
EFI_STATUS ConnectHdAudioControllers();
