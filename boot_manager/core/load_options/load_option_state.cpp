/*
 * Defines the shared load-option state and its reset, which zeroes it without freeing nodes.
 */
#include "boot_manager/core/load_options/load_option_state.h"

#include "firmware_support/memory.h"

LoadOptionState gLoadOptions;

void ResetLoadOptionState() {
  ZeroBytes(&gLoadOptions, sizeof(gLoadOptions));
}
