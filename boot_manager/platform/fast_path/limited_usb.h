// The limited-USB boot: the USB stack's port table replaced by the policy's for the fast path,
// and the stack's table and setting put back when the boot goes the normal way.
#pragma once

#include "firmware_support/uefi/base.h"

// Saves the settings byte, then the stack's current port table, then installs the policy's
// table. The table counts as replaced only when the save and the install both succeeded: a
// failed lookup, read or allocation leaves the stack's table in force and nothing to restore.
void ReplaceUsbPortTable();

// The second normal-path hook, only for a limited-USB policy: the settings byte written back
// when the settings were found, and a replaced table restored with exactly the entries saved,
// every USB host controller disconnected (they are connected again with the devices of the
// normal path) and the saved table freed.
void RestoreUsbAfterFastBoot();
