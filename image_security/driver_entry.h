// The image security driver's entry: set-up of its state, the handler table, the protocols
// and the notifications it depends on.
#pragma once

#include "firmware_support/uefi/system_table.h"

// Always EFI_SUCCESS: failures to install or to create events are not acted on.
EFI_STATUS ImageSecurityDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// The handles the entry installed the protocols on (Security2 and Security together, then the
// deferred image load protocol).
struct ImageSecurityHandles {
  EFI_HANDLE Security;
  EFI_HANDLE DeferredImageLoad;
  EFI_EVENT VariablesReadyEvent;
  void *VariablesReadyRegistration;
};
extern ImageSecurityHandles gImageSecurityHandles;
