// The user's Driver#### and SysPrep#### load options: which may run this boot, and running them.
#pragma once

#include "firmware_support/uefi/base.h"

// DriverOptionPolicy's bits 0-1: 3 runs none, 1 runs them only with Secure Boot on, 0 and 2
// run them unconditionally.
BOOLEAN MayRunDriverOptions(UINT32 DriverOptionPolicy, BOOLEAN SecureBootEnabled);

// Loads the active Driver#### options in "DriverOrder" order and starts those that are drivers;
// one started with LOAD_OPTION_FORCE_RECONNECT makes every handle of the boot's start reconnect
// once, after the whole list.
void RunDriverOptions();

// Loads the active SysPrep#### options in "SysPrepOrder" order and starts those that are
// applications.
void RunSysPrepOptions();
