// Writing the boot option list back: every numbered option with a path as its Boot####, then
// BootOrder in list order.
#pragma once

#include "boot_manager/core/load_options/load_option_state.h"

// The list must be sorted as BootOrder is to list it. An empty list (with no unread entries
// to keep) deletes BootOrder. A node without a path or without a number is skipped; a firmware
// option is written with the nodes that follow it under its number as members. A number goes
// into BootOrder when its write succeeded, or when it failed and the old Boot#### still exists;
// the unread entries of State go in at their places by order key. BootOrder is left as it is
// when step 46 could not read it, or when no option could be written and some write failed.
// Frees State's unread entries.
void SaveOptionsAndBootOrder(LoadOptionState *State);
