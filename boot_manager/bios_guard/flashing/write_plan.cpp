/*
 * Turns the region table, the image type and the flash order into a list of table indices to
 * write. PlanPfatWrites picks regions by one of three rules, and each pick goes through
 * AddRegionsNamedLike, which appends to the plan and marks entries in a shared array so that none
 * is listed twice.
 */
#include "boot_manager/bios_guard/flashing/write_plan.h"

#include "firmware_support/memory.h"

namespace {

void AddRegionsNamedLike(const PfatRegionTable &Table, UINTN Chosen, PfatWritePlan *Plan, BOOLEAN *Planned) {
  for (UINTN i = 0; i < Table.Count; ++i) {
    // The chosen region matches its own name and is added here as well. Only the name counts for
    // the others: their flags are not looked at.
    if (Planned[i] || !PfatRegionNamesEqual(Table.Regions[i], Table.Regions[Chosen])) continue;
    Planned[i] = TRUE;
    Plan->Entries[Plan->Count++] = static_cast<UINT8>(i);
  }
}

BOOLEAN PassesUnderOrder(UINT8 Flag, BOOLEAN TopSwapActive) {
  // Flags other than these two never pass, whatever the Top Swap state.
  if (Flag == kPfatFlagNormal) return TRUE;
  return Flag == kPfatFlagOrderedUnlessTopSwap && !TopSwapActive;
}

}  // namespace

void PlanPfatWrites(const PfatRegionTable &Table, CHAR8 Type, const PfatFlashOrder *Order,
                    EFI_STATUS OrderStatus, BOOLEAN TopSwapActive, PfatWritePlan *Plan) {
  ZeroBytes(Plan, sizeof(*Plan));
  BOOLEAN planned[kPfatMaxRegions] = {};
  const UINTN count = Table.Count < kPfatMaxRegions ? Table.Count : kPfatMaxRegions;

  if (!PfatTypeHasFlashOrder(Type)) {
    for (UINTN i = 0; i < count; ++i) AddRegionsNamedLike(Table, i, Plan, planned);
    Plan->Result = EFI_SUCCESS;
    return;
  }
  if (EFI_ERROR(OrderStatus) || Order == NULL) {
    for (UINTN i = 0; i < count; ++i)
      if (Table.Regions[i].Flag == kPfatFlagNormal) AddRegionsNamedLike(Table, i, Plan, planned);
    Plan->Result = EFI_ERROR(OrderStatus) ? OrderStatus : EFI_INVALID_PARAMETER;
    return;
  }
  // A wide counter: 256 pairs hold positions 0 to 255, which an 8-bit counter never gets past.
  for (UINTN position = 0; position < Order->Count; ++position) {
    // Searches for the region that holds this position. Positions {2, 0, 1} choose regions 1, 2, 0
    // in that order. With {0, 0} position 0 finds region 0, position 1 finds nothing, and region 1
    // is written only if it shares region 0's name.
    UINTN region = 0;
    while (region < Order->Count && Order->Positions[region] != position) ++region;
    // The order may have more pairs than the header has region lines, and a pair without a line is
    // skipped.
    if (region == Order->Count || region >= count) continue;
    if (PassesUnderOrder(Table.Regions[region].Flag, TopSwapActive))
      AddRegionsNamedLike(Table, region, Plan, planned);
  }
  Plan->Result = EFI_SUCCESS;
}
