// Friendly names for the protocol and table GUIDs a boot report shows.
#pragma once

#include <string_view>

#include "firmware_support/uefi/base.h"

namespace bootsim {

// "" when the GUID is not one the tool knows.
std::string_view KnownGuidName(const EFI_GUID &guid);

}  // namespace bootsim
