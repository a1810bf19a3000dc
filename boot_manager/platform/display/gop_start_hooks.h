// Wrapping the Start of the display controllers' drivers, so that graphics output starts on the
// output stored in "OrvGopOutputDp".
#pragma once

#include "firmware_support/uefi/protocols/driver_binding.h"

// Once per boot, when "OrvGopOutputDp" holds a path: wraps the driver binding of every driver
// that manages a PCI display controller (base class 3), unless the driver is exempt or already
// wrapped.
void WrapDisplayDriverStarts();

// The driver handle holding Controller open BY_DRIVER: the agent of the first such open found
// over all handles and their protocols that is itself a handle; NULL when there is none.
EFI_HANDLE FindManagingDriver(EFI_HANDLE Controller);

// Start of a wrapped driver: EFI_ALREADY_STARTED when the stored output already has a graphics
// output; else the driver's Start on the stored output's last node, then (when that fails) on
// RemainingDevicePath. EFI_NOT_FOUND for a binding that was not wrapped.
EFI_STATUS EFIAPI GopStartWrapper(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                  EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
