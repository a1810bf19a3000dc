// Memory the platform parked as reserved and tagged for return to the operating system: capability
// bits 56-58 hold the value 3.
#pragma once

#include "firmware_support/uefi/dxe_services.h"

inline constexpr UINT64 kReservedTagMask = 0x0700000000000000ULL;
inline constexpr UINT64 kReservedTagReturnToSystem = 0x0300000000000000ULL;
// The tag bits and bit 63 do not carry over to the system memory that replaces the range.
inline constexpr UINT64 kReleasedCapabilitiesMask = 0x78FFFFFFFFFFFFFFULL;

BOOLEAN IsTaggedReservedRange(const EFI_GCD_MEMORY_SPACE_DESCRIPTOR &Descriptor);

// Removes every tagged reserved range from the GCD map and adds it back as system memory.
void ReleaseTaggedReservedRanges();
