/*
 * Works out how large one xHCI controller's memory block is and where its parts lie.
 * PlanXhciMemory decodes raw register values into a local plan and copies it out only on success,
 * so an error leaves the caller's plan untouched. The two offset functions repeat the order behind
 * FixedBytes (base, slot areas, rings, contexts) and must change together with that sum.
 */
#include "boot_manager/platform/usb/xhci_memory_plan.h"

namespace {

inline constexpr UINT32 kContextSize64Bit = 1u << 2;  // HCCPARAMS1 CSZ
inline constexpr UINT32 kPageSizeFieldMask = 0xFFFF;

UINT64 PagesFor(UINT64 Bytes) {
  return (Bytes + kXhciPlanPageSize - 1) / kXhciPlanPageSize;
}

UINT64 RoundUpToPage(UINT64 Bytes) {
  return PagesFor(Bytes) * kXhciPlanPageSize;
}

BOOLEAN NamesOnePageSize(UINT32 PageSizeRegister) {
  // Clearing the lowest set bit must leave nothing: 0x2 & 0x1 is 0 and passes, 0x3 & 0x2 is 2 and
  // fails.
  return PageSizeRegister != 0 && (PageSizeRegister & ~kPageSizeFieldMask) == 0 &&
         (PageSizeRegister & (PageSizeRegister - 1)) == 0;
}

}  // namespace

EFI_STATUS PlanXhciMemory(UINT32 HcsParams1, UINT32 HcsParams2, UINT32 HccParams1, UINT32 PageSizeRegister,
                          XhciMemoryPlan *Plan) {
  if (Plan == NULL) return EFI_INVALID_PARAMETER;
  if (!NamesOnePageSize(PageSizeRegister)) return EFI_UNSUPPORTED;
  XhciMemoryPlan plan = {};
  plan.MaxSlots = HcsParams1 & 0xFF;
  plan.ContextSize = (HccParams1 & kContextSize64Bit) != 0 ? 64 : 32;
  // The five-bit halves join as high * 32 + low, so 1 and 2 give 34 buffers.
  plan.Scratchpads = (((HcsParams2 >> 21) & 0x1F) << 5) | ((HcsParams2 >> 27) & 0x1F);
  plan.PageSizeBytes = UINT64{PageSizeRegister} * kXhciPlanPageSize;
  const UINT64 slots = plan.MaxSlots;
  plan.FixedBytes = kXhciFixedBaseBytes + kXhciSlotAreaBytesPerSlot * slots + kXhciRingBytesPerSlot * slots +
                    kXhciContextsPerSlot * plan.ContextSize * slots;
  const UINT64 arrayBytes = UINT64{plan.Scratchpads} * sizeof(UINT64);
  plan.ScratchpadArrayOffset = RoundUpToPage(plan.FixedBytes);
  plan.FirstBufferOffset = plan.ScratchpadArrayOffset + RoundUpToPage(arrayBytes);
  plan.Pages = PagesFor(arrayBytes) + PagesFor(plan.FixedBytes) + UINT64{PageSizeRegister} * plan.Scratchpads;
  *Plan = plan;
  return EFI_SUCCESS;
}

UINT64 XhciRingAreaOffset(const XhciMemoryPlan &Plan) {
  return kXhciFixedBaseBytes + kXhciSlotAreaBytesPerSlot * Plan.MaxSlots;
}

UINT64 XhciContextAreaOffset(const XhciMemoryPlan &Plan) {
  return XhciRingAreaOffset(Plan) + kXhciRingBytesPerSlot * Plan.MaxSlots;
}
