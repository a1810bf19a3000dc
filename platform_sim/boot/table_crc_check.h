// The header CRC32 checks a loader may make of the service tables it is given: the system
// table, boot services and runtime services, each over HeaderSize bytes with its CRC field
// taken as zero. The core runs them whenever an image starts.
#pragma once

#include <string>
#include <vector>

#include "firmware_support/uefi/system_table.h"

namespace sim {

// One line per table whose stored CRC32 does not match its contents ("system table header
// CRC32 0x... does not match its contents (0x...)"); empty when all match.
std::vector<std::string> TableCrcMismatches(const EFI_SYSTEM_TABLE &systemTable);

}  // namespace sim
