// The fast-boot decision (step DecideFastBoot, declared with the other steps) and the hooks that
// put a boot back on the normal path.
#pragma once

using NormalPathHook = void (*)();

// Dropping the boot records, then undoing what the fast path changed; NULL ends the table.
extern const NormalPathHook NormalPathHooks[];

// Walks NormalPathHooks: when a check refuses fast boot, and at the end of every fast path.
void RunNormalPathHooks();
