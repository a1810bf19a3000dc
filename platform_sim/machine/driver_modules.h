// The drivers a machine can dispatch: the entry symbol each host module exports, and the name
// of its file in the DXE firmware volume.
#pragma once

#include <string_view>

#include "firmware_support/uefi/base.h"

namespace sim {

struct DriverModule {
  const char *name;
  const char *entry;
  EFI_GUID file;
};

// nullptr for a name that is not one of the drivers.
const DriverModule *FindDriverModule(std::string_view name);

}  // namespace sim
