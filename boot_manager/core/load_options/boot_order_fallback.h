// The last resort when the platform's boot flow returns: every BootOrder entry booted in turn
// straight from its variable.
#pragma once

// For each BootOrder entry, in order and each number once: reads its Boot#### (the lower-case
// name when the upper-case one cannot be read), skips it when it is not a valid load option or
// its path list starts with a BBS node, and otherwise hands its first path and its optional
// data as stored (firmware prefix included) to BootLoadOption. Attributes are not consulted;
// what BootLoadOption returns does not stop the walk.
void BootEachBootOrderEntry();
