// Which region entries an update writes, and in which order: the decision of the update taken
// over the parsed header alone, before anything is written.
#pragma once

#include "boot_manager/bios_guard/image_format/flash_order.h"
#include "boot_manager/bios_guard/image_format/pfat_region_table.h"

struct PfatWritePlan {
  UINTN Count;
  UINT8 Entries[kPfatMaxRegions];  // indices into the region table, each at most once
  // The update's result when every package is accepted: the flash-order failure when the
  // order could not be read, else success.
  EFI_STATUS Result;
};

// Order is the flash order when OrderStatus is success, and is ignored otherwise (also for
// type 'f', which has none).
// - Type 'f': every region, in table order.
// - An order: for position p = 0, 1, ... below Order->Count, the first region i with
//   Positions[i] == p, if it has a line and its flag is 1, or 9 while Top Swap is not active.
// - No order: the regions of flag 1, in table order.
// Choosing a region writes every entry of its name (in table order) that is not written yet,
// so a name that occurs twice writes both entries, each once.
void PlanPfatWrites(const PfatRegionTable &Table, CHAR8 Type, const PfatFlashOrder *Order,
                    EFI_STATUS OrderStatus, BOOLEAN TopSwapActive, PfatWritePlan *Plan);
