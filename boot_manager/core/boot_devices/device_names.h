// The identity string of a device, kept in the name path of its firmware option so that another
// device at the same place does not take the option over.
#pragma once

#include "boot_manager/core/boot_devices/named_device.h"

UINTN AtaSerialName(const NamedDevice *Device, CHAR16 *Buffer, UINTN BufferChars);
UINTN UsbSerialName(const NamedDevice *Device, CHAR16 *Buffer, UINTN BufferChars);
UINTN NvmeSerialName(const NamedDevice *Device, CHAR16 *Buffer, UINTN BufferChars);
UINTN LegacyPciName(const NamedDevice *Device, CHAR16 *Buffer, UINTN BufferChars);
UINTN BbsDescriptionName(const NamedDevice *Device, CHAR16 *Buffer, UINTN BufferChars);

// In order, NULL-terminated; the first that writes something names the device.
extern const DeviceTextProvider DeviceNameProviders[];

// The first provider's nonzero result, else 0 (Buffer then holds an empty text).
UINTN DeviceName(const NamedDevice *Device, CHAR16 *Buffer, UINTN BufferChars);

// The same over one table of providers (the legacy retry of name matching uses only the last).
UINTN FirstProvidedText(const DeviceTextProvider *Providers, const NamedDevice *Device, CHAR16 *Buffer,
                        UINTN BufferChars);
