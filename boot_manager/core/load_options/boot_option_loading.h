// Filling the boot option list from BootOrder and the Boot#### variables it names.
#pragma once

#include "boot_manager/core/load_options/load_option_state.h"

// For each BootOrder entry, in order and each number once: reads its Boot#### (the lower-case
// name when the upper-case one does not exist) and appends its nodes with order keys 256, 512...
// A malformed option is deleted. An entry whose variable exists under neither name is dropped;
// one that exists but cannot be read is remembered in State->UnreadEntries. A BootOrder that
// exists but cannot be read sets State->BootOrderUnreadable. BootOrder itself is not written.
void LoadOptionsFromBootOrder(LoadOptionState *State);
