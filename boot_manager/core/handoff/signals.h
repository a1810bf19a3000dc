// The two ways the boot manager announces a milestone to the rest of the firmware, and its
// progress reports.
#pragma once

#include "firmware_support/uefi/base.h"

// Progress codes of the boot phase.
inline constexpr UINT32 kProgressDxeMilestone = 0x03051005;  // variables ready; end of DXE
inline constexpr UINT32 kProgressReadyToBoot = 0x03051001;
inline constexpr UINT32 kProgressLocalConsole = 0x01030000;
inline constexpr UINT32 kProgressKeyboard = 0x01010000;

// A progress code through the status code runtime protocol; EFI_UNSUPPORTED (nothing reported)
// while the protocol cannot be located.
EFI_STATUS ReportProgress(UINT32 Value);

// Installs Guid with a NULL interface on a new handle and removes it at once: only installation
// notifications see it. Returns the removal's status (the installation's when that failed); most
// callers ignore it.
EFI_STATUS SignalProtocol(const EFI_GUID *Guid);

// Creates a notify-signal event at TPL_CALLBACK in the event group, signals it and closes it.
void SignalEventGroup(const EFI_GUID *Group);
