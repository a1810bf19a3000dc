// The direct boot: the fast path loads and starts the recorded image itself, without the boot
// engine (entry 20, or the engine through the hand-off protocol).
#pragma once

#include "firmware_support/uefi/base.h"

// Progress code reported just before the recorded image is loaded.
inline constexpr UINT32 kProgressDirectBoot = 0x03090001;

// Loads the recorded path (the first failing status when the record is unreadable or the load
// fails), gives it the recorded optional data, resets "LastBootFailed", hides the cursor, arms the
// shell-installation notifications, writes the POST code and starts the image: StartImage's
// status. An image loaded and not started is unloaded again.
EFI_STATUS EFIAPI BootRecordedOption();

// Entry 20: tells the fast-boot service, runs the direct boot for a UEFI record and ends the
// table: always EFI_ABORTED.
EFI_STATUS StartFastBoot();
