// The xHCI extended-capability walk and the memory plan over damaged register spaces: the first
// four bytes are HCCPARAMS1, the next twelve HCSPARAMS1, HCSPARAMS2 and PAGESIZE, the rest is the
// register space, repeated to fill the controller's whole window (so a short input can describe
// an endless chain, all ones, or capabilities running off the window). The walk must end, read
// only inside the window and keep no more than its arrays hold.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "boot_manager/platform/usb/legacy_handoff.h"
#include "boot_manager/platform/usb/xhci_capabilities.h"
#include "boot_manager/platform/usb/xhci_memory_plan.h"

namespace {

struct Space {
  std::vector<uint8_t> bytes;
  size_t reads = 0;
};

UINT32 Read(const void *context, UINT64 offset) {
  auto *space = const_cast<Space *>(static_cast<const Space *>(context));
  if (offset + 4 > kXhciRegisterWindow || (offset & 3) != 0) __builtin_trap();
  if (++space->reads > 4 * kMaxXhciExtendedCapabilities) __builtin_trap();  // 3 reads a capability at most
  if (space->bytes.empty()) return 0xFFFFFFFF;
  UINT32 value = 0;
  for (int i = 0; i < 4; ++i) value |= UINT32{space->bytes[(offset + i) % space->bytes.size()]} << (8 * i);
  return value;
}

UINT32 Dword(const uint8_t *data) {
  UINT32 v;
  std::memcpy(&v, data, 4);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 16) return 0;
  Space space;
  space.bytes.assign(data + 16, data + size);
  XhciCapabilityScan scan;
  ScanXhciCapabilities({Read, &space}, Dword(data), &scan);
  if (scan.Visited > kMaxXhciExtendedCapabilities || scan.Usb3xCount > 21) __builtin_trap();
  if (scan.LegacySupportOffset + 12 > kXhciRegisterWindow || scan.DebugOffset + 12 > kXhciRegisterWindow)
    __builtin_trap();

  XhciMemoryPlan plan;
  if (!EFI_ERROR(PlanXhciMemory(Dword(data + 4), Dword(data + 8), Dword(data), Dword(data + 12), &plan))) {
    if (plan.Pages * 4096 < plan.FirstBufferOffset + UINT64{plan.Scratchpads} * plan.PageSizeBytes)
      __builtin_trap();
    if (plan.ScratchpadArrayOffset < plan.FixedBytes || plan.MaxSlots > 255 || plan.Scratchpads > 1023)
      __builtin_trap();
  }
  (void)JudgeLegacyHandoff(Dword(data + 12), size);
  return 0;
}
