// The pool blocks the boot manager keeps on purpose once its boot phase ran, as its module state
// points at them: any other block of its image is left behind. Shared by the boot manager's
// tests and the fuzz target that boots it.
#pragma once

#include <vector>

#include "firmware_support/uefi/system_table.h"
#include "platform_sim/platform.h"

std::vector<const void *> BootManagerKeptPoolBlocks(const EFI_SYSTEM_TABLE *st);

// The pool blocks the boot manager left behind: those of its image, and, with
// `coreBlocksBefore` (the core's blocks when the platform called into the boot manager outside
// any image, as for the BDS entry), the core's blocks taken since then; neither the kept ones
// nor the core's copies of the paths of images still loaded.
std::vector<const void *> BootManagerLeftPoolBlocks(sim::Platform &platform, EFI_HANDLE driverImage,
                                                    const std::vector<const void *> *coreBlocksBefore);
