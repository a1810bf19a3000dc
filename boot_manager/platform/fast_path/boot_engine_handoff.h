// Entry 19: the boot handed to the platform's boot engine, with the hand-off interface it calls
// back into (the direct boot, ConIn, whether the direct boot started).
#pragma once

#include "firmware_support/uefi/protocols/fast_boot_service.h"

// The interface installed for the engine; BootRecordedOption is filled in before installation.
extern FastBootHandoffProtocol gFastBootHandoff;

// Without BootWithoutEngine: the engine run through EnterBootEngine; EFI_ABORTED (the engine
// returned) ends the table, any other result (no engine, a failed set-up) lets it go on.
EFI_STATUS RunBootEngine();

// The engine located (its status when missing), the hand-off interface installed on a new handle,
// "BootFlow" := 7, the engine run, "BootFlow" := 0: EFI_ABORTED, or the first failing status.
EFI_STATUS EnterBootEngine();
