// The names of the GUIDs the tools show (protocols, tables, signature types): one table, so
// every report names a GUID the same way.
#pragma once

#include <string_view>

#include "firmware_support/uefi/base.h"

namespace tools {

// "" when the GUID is not one the tool knows.
std::string_view KnownGuidName(const EFI_GUID &guid);

}  // namespace tools
