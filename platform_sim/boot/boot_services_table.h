// The EFIAPI entry points of EFI_BOOT_SERVICES. Each one finds the machine through
// Platform::Current(), so the same table serves host modules and real images alike.
#pragma once

#include "firmware_support/uefi/system_table.h"

namespace sim {

// Fills every member and the header (signature, revision, size, CRC32).
void FillBootServices(EFI_BOOT_SERVICES &table);

}  // namespace sim
