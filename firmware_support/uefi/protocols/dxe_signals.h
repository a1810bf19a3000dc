// Milestones of the DXE phase that one driver gives and others wait for. The PI ones are an event
// group and a protocol; the platform's own are protocols installed with a NULL interface on a new
// handle and at once removed, so only a registered notification sees them.
#pragma once

#include "firmware_support/uefi/base.h"

// --- UEFI -----------------------------------------------------------------------------------------
// Signalled just before a boot option's image is started.
inline constexpr EFI_GUID EFI_EVENT_GROUP_READY_TO_BOOT =
    FW_GUID(0x7CE88FB3, 0x4BD7, 0x4679, 0x87, 0xA8, 0xA8, 0xD8, 0xDE, 0xE5, 0x0D, 0x2B);

// --- PI -------------------------------------------------------------------------------------------
inline constexpr EFI_GUID EFI_END_OF_DXE_EVENT_GROUP_GUID =
    FW_GUID(0x02CE967A, 0xDD7E, 0x4FFC, 0x9E, 0xE7, 0x81, 0x0C, 0xF0, 0x47, 0x08, 0x80);
inline constexpr EFI_GUID EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID =
    FW_GUID(0x60FF8964, 0xE906, 0x41D0, 0xAF, 0xED, 0xF2, 0x41, 0xE9, 0x74, 0xE0, 0x8E);
// Signalled by the legacy BIOS support just before it boots a legacy option (UEFI event group).
inline constexpr EFI_GUID EFI_EVENT_LEGACY_BOOT_GUID =
    FW_GUID(0x2A571201, 0x4966, 0x47F6, 0x8B, 0x86, 0xF3, 0x1E, 0x41, 0xF3, 0x2F, 0x10);

// --- The platform's signal protocols ------------------------------------------------------------
// Variable services are ready; the image security driver starts verifying signatures.
// {3AA83745-9454-4F7A-A7C0-90DBD02FAB8E}
inline constexpr EFI_GUID VariablesReadySignalProtocolGuid =
    FW_GUID(0x3AA83745, 0x9454, 0x4F7A, 0xA7, 0xC0, 0x90, 0xDB, 0xD0, 0x2F, 0xAB, 0x8E);
// {DBC9FD21-FAD8-45B0-9E78-27158867CC93}
inline constexpr EFI_GUID AfterConnectSignalProtocolGuid =
    FW_GUID(0xDBC9FD21, 0xFAD8, 0x45B0, 0x9E, 0x78, 0x27, 0x15, 0x88, 0x67, 0xCC, 0x93);
// Signalled before the boot order is saved. {C39C765B-7791-4C42-BC0C-0C4FA5A36497}
inline constexpr EFI_GUID BeforeBootOrderSaveSignalProtocolGuid =
    FW_GUID(0xC39C765B, 0x7791, 0x4C42, 0xBC, 0x0C, 0x0C, 0x4F, 0xA5, 0xA3, 0x64, 0x97);
// Signalled before the platform's boot flow starts. {B25F5DD6-A318-4592-940E-7E91CD69D487}
inline constexpr EFI_GUID BeforeBootSignalProtocolGuid =
    FW_GUID(0xB25F5DD6, 0xA318, 0x4592, 0x94, 0x0E, 0x7E, 0x91, 0xCD, 0x69, 0xD4, 0x87);
