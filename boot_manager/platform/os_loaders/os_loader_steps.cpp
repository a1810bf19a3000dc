/*
 * Ties three numbered boot steps to the modules that do the work; the refresh alone is handed its
 * data here, the boot options in the global gLoadOptions.
 */
#include "boot_manager/platform/os_loaders/os_loader_steps.h"

#include "boot_manager/core/load_options/load_option_state.h"
#include "boot_manager/platform/os_loaders/loader_options.h"
#include "boot_manager/platform/os_loaders/option_names.h"
#include "boot_manager/platform/os_loaders/stored_option_cleanup.h"

// Step 45.
void FixUpOsLoaderOptions() {
  FixUpStoredOptions();
}

// Step 51.
void CreateOsLoaderOptions() {
  CreateLoaderOptions();
}

// Step 59.
void RefreshOptionNames() {
  RefreshOptionNamesOf(&gLoadOptions.BootOptions);
}
