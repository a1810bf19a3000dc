// What the hand-off steps keep between calls.
#pragma once

#include "boot_manager/core/entry/boot_manager_state.h"
#include "firmware_support/uefi/protocols/status_code.h"

struct HandoffState {
  // Located on first use and kept; looked up again while NULL.
  EFI_STATUS_CODE_PROTOCOL *StatusCode;
  // The handles that carried the firmware volume protocol at end of DXE; the pool buffer is
  // kept for the rest of the boot (the built-in shell's loader reads it).
  HandleSnapshot FvHandles;
};

extern HandoffState gHandoff;
