// The inventory of USB host controllers the platform's USB stack is prepared for: the stack's
// data, the xHCI and EHCI controllers found, and the area their records go to.
#pragma once

#include "firmware_support/uefi/protocols/pci_io.h"
#include "firmware_support/uefi/system_table.h"

// The platform configuration the preparation reads (PI PCD protocol, this token space).
// {A13D1E82-21B8-4204-92BB-373AFB01C6AC}
inline constexpr EFI_GUID UsbPcdTokenSpaceGuid =
    FW_GUID(0xA13D1E82, 0x21B8, 0x4204, 0x92, 0xBB, 0x37, 0x3A, 0xFB, 0x01, 0xC6, 0xAC);
inline constexpr UINTN kPcdTokenSharedUsbMemory = 0x49;   // BOOLEAN
inline constexpr UINTN kPcdTokenReservedUsbPages = 0x6B;  // UINT32

// The smallest controller area when the platform reserves pages for the controllers.
inline constexpr UINTN kReservedControllerAreaSize = 16 * 1024;

// Fills gUsbPrep: the stack's data, the controllers (at most kMaxUsbHostControllers of each kind)
// and, when any were found, the zeroed controller area with HcTable's areas and counts.
void TakeUsbHostControllerInventory();

// The PCI I/O protocol of a handle, or NULL.
EFI_PCI_IO_PROTOCOL *UsbPciIoOf(EFI_HANDLE Handle);

// Byte size of the controller area: the records' size, and with reserved pages no less than
// kReservedControllerAreaSize.
UINTN ControllerAreaSize(UINTN XhciCount, UINTN EhciCount, UINT32 ReservedPages);
