// Page blocks for the USB host controllers, through the controller's PCI I/O protocol.
#pragma once

#include "firmware_support/uefi/protocols/pci_io.h"

// Pages of gUsbPrep.HcPoolType, below 4 GiB when possible, else anywhere; the host address, or 0
// when neither allocation succeeds.
UINT64 AllocateHcPages(EFI_PCI_IO_PROTOCOL *PciIo, UINTN Pages);
