// Whether a recorded full device path ends the way a (short) boot option path does: the option
// names the same file on the same partition although its path starts later.
#pragma once

#include "firmware_support/uefi/device_path.h"

// After this many candidate nodes that start like Tail but differ, the search gives up.
inline constexpr UINTN kPathTailMaxMisses = 50;

// FALSE when either is NULL or not a well-formed path (a zero-length node would never let the
// walk advance). Walks Full node by node up to its first end node: at each node whose type and
// subtype equal those of Tail's first node, the bytes from there to the end of Full must equal
// Tail exactly (end node included); when fewer bytes remain than Tail holds, FALSE.
BOOLEAN PathTailMatches(const EFI_DEVICE_PATH_PROTOCOL *Full, const EFI_DEVICE_PATH_PROTOCOL *Tail);
