#include "boot_manager/core/load_options/load_option_steps.h"

// Not yet implemented: does nothing so far.
void ResetOptionLists() {}

// Not yet implemented: does nothing so far.
void LoadBootOptions() {}

// Not yet implemented: does nothing so far.
void UnwrapHiddenMarker() {}

// Not yet implemented: does nothing so far.
void RemoveUnmatchedOptions() {}

// Not yet implemented: does nothing so far.
void NormalizeOptionGroups() {}

// Not yet implemented: does nothing so far.
void SaveBootOptions() {}

// Not yet implemented: does nothing so far.
void BootFromBootOrder() {}
