// The trusted-device setup's keyboard rules: while the SysPrep applications run, the last
// extended text input device is reported first; afterwards the stored toggle state is applied
// to every such device.
#pragma once

#include "firmware_support/uefi/system_table.h"

// With the TDS protocol present, replaces the boot service LocateHandleBuffer with
// TextInputOrderFilter (a plain store; the table's CRC is left as it is).
void InstallTextInputOrderFilter();

// Puts LocateHandleBuffer back exactly when the filter was installed; then, with the TDS
// protocol present, applies "TdsToggleState" to every extended text input device.
void RemoveFilterAndApplyToggleState();

// LocateHandleBuffer as saved, with the first and last handle swapped in a successful search
// for the extended text input protocol.
EFI_STATUS EFIAPI TextInputOrderFilter(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                                       void *SearchKey, UINTN *NoHandles, EFI_HANDLE **Buffer);

// The buffer's first and last handles exchanged (nothing to do for fewer than two).
void SwapFirstAndLastHandle(EFI_HANDLE *Handles, UINTN Count);
