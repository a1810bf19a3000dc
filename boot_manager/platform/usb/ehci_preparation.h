// Preparing the EHCI controllers of the inventory: a record with the PCI identity and a 128 KiB
// block each, own or from one shared allocation.
#pragma once

#include "firmware_support/uefi/base.h"

// Runs when the inventory gave an EHCI area and the stack wants EHCI controllers handled. A
// controller whose identity cannot be read is left out; one whose block cannot be had gets a
// record without a block.
void PrepareEhciRecords();
