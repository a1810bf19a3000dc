// Entry 7: the consoles and input devices the policy asks for, instead of the normal path's
// console steps.
#pragma once

#include "firmware_support/uefi/base.h"

// The EISA encoding of PNP0501 (a 16550 serial port) in an ACPI node's HID.
inline constexpr UINT32 kSerialPortAcpiHid = 0x050141D0;

// Video (when the policy or a UEFI boot wants it), the console-output marker, USB (limited to the
// policy's port table in USB mode 2), a PS/2 keyboard, the vendor devices and the serial
// consoles as the policy enables them, then the console-input marker. Always EFI_SUCCESS.
EFI_STATUS ConnectFastConsoles();

// The one VideoHooks entry: the display controllers, when ConnectVideo is set or the recorded
// boot is a UEFI one.
void ConnectVideoForFastBoot();
