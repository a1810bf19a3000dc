// The platform phase hook: what the platform adds at fixed points of the boot phase.
#pragma once

#include "firmware_support/uefi/hob.h"

// Phase 0 does nothing; 2 may call the platform phase service and signals the phase-2 group;
// 4 sets up the trusted devices; 6 announces itself with a protocol. Other phases do nothing.
void PlatformPhase(UINT8 Phase);

// Runs phase 4 when the platform information protocol is present, then publishes
// "TrustedDeviceSupported" when the PCD says trusted-device support is on.
void RunTrustedDeviceSupport();

// Byte 1 of the data of the platform level HOB; 0 without one or when its data are shorter.
UINT8 PlatformLevelOf(const EFI_HOB_GUID_TYPE *Hob);
// Bit 0 of the UINT32 at data offset 0x80 of the phase request HOB; FALSE without one or when
// its data end before that field.
BOOLEAN RequestsPlatformPhaseService(const EFI_HOB_GUID_TYPE *Hob);
