#include "boot_manager/platform/usb/usb_prep_steps.h"

// Not yet implemented: does nothing so far.
void PrepareXhciControllers() {}
