// The disk a partition lies on.
#pragma once

#include "firmware_support/uefi/system_table.h"

// Handle itself unless its block I/O media is a logical partition; then the first block I/O
// handle up its device path whose media is not. A walk that reaches the root without finding
// one gives Handle.
EFI_HANDLE WholeDiskOf(EFI_HANDLE Handle);
