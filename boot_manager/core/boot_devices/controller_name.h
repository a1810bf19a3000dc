// The name a controller's driver gives it.
#pragma once

#include "firmware_support/uefi/system_table.h"

// Asks the drivers that opened a protocol of Controller (other than disk I/O) by driver for its
// name: Component Name 2 in "en-US", then "en", then Component Name in "eng". When none answers,
// the parents up Controller's device path are asked for Controller's name as their child, by the
// drivers that opened them for it; the first parent with such an open gives the final answer.
// *Name stays owned by the driver that gave it.
BOOLEAN ControllerNameOf(EFI_HANDLE Controller, CHAR16 **Name);
