/*
 * Tags the options in one pass over the list, and checks the priority list and the tag arithmetic
 * at compile time.
 */
#include "boot_manager/platform/option_order/option_tags.h"

namespace {

constexpr BOOLEAN KindsListedOnce() {
  constexpr UINTN count = sizeof(kKindPriority) / sizeof(kKindPriority[0]);
  for (UINTN i = 0; i < count; ++i) {
    if (static_cast<UINT32>(kKindPriority[i]) >= kDeviceKindCount) return FALSE;
    for (UINTN j = i + 1; j < count; ++j)
      if (kKindPriority[i] == kKindPriority[j]) return FALSE;
  }
  return TRUE;
}
static_assert(KindsListedOnce(), "each kind appears at most once in the priority list");
// UefiHardDrive is second in the priority list, so the high half is 1; the low half is kind 8 +
// 256 + index 0 = 264.
static_assert(GroupTagFor(DeviceKind::UefiHardDrive, 0) == (1u << 16 | 264));
static_assert(GroupTagFor(DeviceKind::LegacyHardDisk, 5) == (8u << 16 | 1));
static_assert(GroupTagFor(DeviceKind::LegacyBev, 0) == (0xFFFFu << 16 | 6));

}  // namespace

void AssignGroupTags(BootOptionList *List) {
  UINT32 uefiIndex = 0;
  for (BootOptionNode *node = List->Head; node != NULL; node = node->Next) {
    DeviceKind kind;
    if (!OptionDeviceKind(node, &kind)) continue;
    node->GroupTag = GroupTagFor(kind, uefiIndex);
    // Only options with a tag of their own use up an index.
    if (!SharesTagWithItsKind(kind)) ++uefiIndex;
  }
}
