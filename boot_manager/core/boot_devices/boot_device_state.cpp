/*
 * Defines the enumeration state; a reset zeroes it without freeing list nodes.
 */
#include "boot_manager/core/boot_devices/boot_device_state.h"

#include "firmware_support/memory.h"

BootDeviceState gBootDevices;

void ResetBootDeviceState() {
  ZeroBytes(&gBootDevices, sizeof(gBootDevices));
}
