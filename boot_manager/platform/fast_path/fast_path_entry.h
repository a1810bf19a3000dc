// The one way from the fast-boot decision into the fast path: the decision calls RunFastPath
// when every check let the boot go fast, and goes on with the normal path when it returns.
#pragma once

// The fast-boot service located (absent: return at once, not even the normal-path hooks run),
// InFastBoot set in the policy, the table's entries run until one fails, the normal-path hooks
// walked, InFastBoot cleared.
void RunFastPath();
