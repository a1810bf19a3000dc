// LegacyResetRequestProtocol: lets a legacy-boot component ask for the reset that the memory
// type information update performs at legacy boot.
#pragma once

#include "boot_manager/core/boot_manager_protocols.h"

extern LegacyResetRequestProtocol gLegacyResetRequestProtocol;

// Sets gBootManager.LegacyResetRequested.
EFI_STATUS EFIAPI RequestLegacyReset();
