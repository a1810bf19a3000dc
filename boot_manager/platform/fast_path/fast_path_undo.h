// The fast path's own normal-path hooks: undoing what its entries changed, once it has ended or
// when it never ran.
#pragma once

// Puts back the USB setting and port table the limited-USB set-up replaced. Nothing to do while
// the fast path's USB set-up is not built (nothing was replaced).
void RestoreUsbAfterFastBoot();

// Removes the string package the fast path registered. Nothing to do while the fast path's
// registration is not built (nothing was registered).
void UnregisterHiiStrings();
