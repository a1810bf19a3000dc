#include "boot_manager/platform/os_loaders/os_loader_steps.h"

// Not yet implemented: does nothing so far.
void FixUpOsLoaderOptions() {}

// Not yet implemented: does nothing so far.
void CreateOsLoaderOptions() {}

// Not yet implemented: does nothing so far.
void RefreshOptionNames() {}
