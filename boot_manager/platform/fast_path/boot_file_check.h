// Entry 13: before a UEFI boot goes fast, the recorded file must still open, and the user gets
// the time the policy gives to interrupt the fast boot.
#pragma once

#include "firmware_support/uefi/device_path.h"

// The fast-boot service is asked this often while the boot-file check waits.
inline constexpr UINTN kInterruptPollStallMicroseconds = 50000;
inline constexpr UINT32 kInterruptPollStepMilliseconds = 50;

// TRUE when Path's first node is the built-in shell's vendor media node.
BOOLEAN IsShellPath(const EFI_DEVICE_PATH_PROTOCOL *Path);

// Only for a UEFI boot (else EFI_SUCCESS). The built-in shell gets its load-file handle;
// otherwise the recorded path is connected (unless it holds a SATA or ATAPI node, which storage
// connected already) and its file opened on the block device it leads to: the lookup's or the
// open's status when either fails. Then EFI_NOT_FOUND when a BootFileChecks entry says the user
// interrupted, else EFI_SUCCESS.
EFI_STATUS CheckBootFileReady();

// The one BootFileChecks entry: asks the fast-boot service for an interrupt, then again after each
// 50 ms stall until InterruptPollTimeout milliseconds have passed. TRUE when it reported one.
BOOLEAN PollFastBootInterrupt();
