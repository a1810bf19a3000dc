// Entry 8 and its undo: the driver's string package registered for the fast path (the boot
// engine's menus may ask for its strings), removed again when the boot goes the normal way.
#pragma once

#include "firmware_support/uefi/base.h"

// Registers the driver's package list in the HII database, unless it is registered already.
// Always EFI_SUCCESS.
EFI_STATUS RegisterFastPathStrings();

// The third normal-path hook: removes the package the fast path registered (a package the
// normal path registered itself is left alone), so that the normal path registers it anew.
void UnregisterHiiStrings();
