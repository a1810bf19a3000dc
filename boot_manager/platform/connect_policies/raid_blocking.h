// Releasing the PCI RAID controllers from the drivers that bound them, when the platform asks for
// it through "RaidDriverBlockingStatus", so that the controllers are connected afresh.
#pragma once

#include "firmware_support/uefi/base.h"

// At most this many RAID controllers are released.
inline constexpr UINTN kMaxRaidControllers = 255;

// PCI 01/04 controllers; with "RaidDriverBlockingStatus" read as non-zero, every BY_DRIVER open of
// each one's device path is closed and the controller connected again, recursively.
void ReleaseAndReconnectRaidControllers();
