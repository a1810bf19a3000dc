// The image security driver's entry: set-up of the firmware services.
#pragma once

#include "firmware_support/uefi/system_table.h"

// Placeholder until the image security issue lands: it sets up the firmware services and
// installs nothing yet (no Security, Security2 or deferred image load protocol).
EFI_STATUS ImageSecurityDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
