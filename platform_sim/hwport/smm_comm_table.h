// What the simulated firmware publishes in its ACPI "UEFI" table for SMM communication, and so
// expects back in every SMM control record the library sends.
#pragma once

#include "flash_agent/agent_types.h"

// High bits set, so that a value cut to 32 bits shows.
constexpr UINT64 kSimSmmCommValue64 = 0x000000ABFEED0000ull;
constexpr UINT32 kSimSmmCommValueA = 0x11111111;
constexpr UINT32 kSimSmmCommValueB = 0x22222222;
