// The one way from the fast-boot decision into the fast path: the decision calls RunFastPath
// when every check let the boot go fast, and goes on with the normal path when it returns.
//
// The fast path's table (selective connects, the boot-file check, the hand-off to the boot
// engine and the direct boot) is not built yet. Until it is, RunFastPath does what the table does
// at its first failing entry after the recorder entry: the ready-to-boot recorder is registered
// (so that this boot's normal path leaves the records the next boot decides on), then the
// normal-path hooks run and the boot continues as a normal one.
#pragma once

void RunFastPath();
