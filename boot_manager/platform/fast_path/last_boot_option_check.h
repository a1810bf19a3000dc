// Entry 4: the first active BootOrder option must still be the recorded one, by number or by a
// path whose tail the recorded full path ends with (a short-form option of the same file).
#pragma once

#include "firmware_support/uefi/base.h"

// Only when the policy's CheckLastBootOption is set (else EFI_SUCCESS). BootOrder's read status
// when it fails (EFI_SUCCESS for an empty one); a Boot#### read's status when one fails on the way
// to the first active option; EFI_UNSUPPORTED when none is active, or when the first active one
// is neither the recorded number nor a path tail of the recorded path. A tail match makes that
// option the recorded one (LastBootOption).
EFI_STATUS ConfirmLastBootOption();
