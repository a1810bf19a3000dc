// The memory one xHCI controller needs from its capability registers: the fixed part (device
// context base address array, common area, per-slot areas, rings and contexts), the scratchpad
// buffer array and the scratchpad buffers, in pages of 4 KiB.
#pragma once

#include "firmware_support/uefi/base.h"

inline constexpr UINT64 kXhciFixedBaseBytes = 0x6400;  // everything before the slot area
inline constexpr UINT64 kXhciCommonAreaOffset = 0x940;
inline constexpr UINT64 kXhciSlotAreaBytesPerSlot = 1024;
inline constexpr UINT64 kXhciRingBytesPerSlot = 32768;
inline constexpr UINT64 kXhciContextsPerSlot = 32;
inline constexpr UINT64 kXhciPlanPageSize = 4096;

struct XhciMemoryPlan {
  UINT32 MaxSlots;       // HCSPARAMS1 bits 0-7
  UINT32 ContextSize;    // 64 with HCCPARAMS1 bit 2, else 32
  UINT32 Scratchpads;    // Max Scratchpad Buffers, HCSPARAMS2 bits 21-25 (high) and 27-31 (low)
  UINT64 PageSizeBytes;  // one scratchpad buffer: the PAGESIZE register x 4 KiB
  UINT64 FixedBytes;
  UINT64 ScratchpadArrayOffset;  // FixedBytes rounded up to 4 KiB
  UINT64 FirstBufferOffset;      // the array's end rounded up to 4 KiB
  UINT64 Pages;                  // the whole block
};

// The plan for these register values. EFI_UNSUPPORTED when the PAGESIZE register does not name
// exactly one page size (one bit of bits 0-15): such a controller is left out.
EFI_STATUS PlanXhciMemory(UINT32 HcsParams1, UINT32 HcsParams2, UINT32 HccParams1, UINT32 PageSizeRegister,
                          XhciMemoryPlan *Plan);

// Offsets of the per-slot areas inside the block.
UINT64 XhciRingAreaOffset(const XhciMemoryPlan &Plan);
UINT64 XhciContextAreaOffset(const XhciMemoryPlan &Plan);
