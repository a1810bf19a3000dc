// Preparing the xHCI controllers of the inventory for the USB stack: their records (capability
// registers, extended capabilities, PCI identity), the release of the firmware's legacy
// ownership, and the memory block each needs, own or carved from one shared allocation.
#pragma once

#include "firmware_support/uefi/base.h"

// Runs when the inventory gave a controller area with xHCI controllers and the stack wants xHCI
// preparation (HcOptions). A controller whose PCI or register access fails, whose PAGESIZE is not
// one page size or whose memory cannot be had is left out: its pointer stays NULL.
void PrepareXhciRecords();
