// The boot-services-data page count that the memory type information update compares against.
#pragma once

#include "firmware_support/uefi/base.h"

// Pages of EfiBootServicesData in the current memory map; 0 when the map cannot be read or the
// count does not fit in 32 bits.
UINT32 CountBootServicesDataPages();
