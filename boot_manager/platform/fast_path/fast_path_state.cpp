/*
 * Defines the shared fast-path state, zeroed at start, so Run.End begins as NotRun.
 */
#include "boot_manager/platform/fast_path/fast_path_state.h"

FastPathState gFastPath;
