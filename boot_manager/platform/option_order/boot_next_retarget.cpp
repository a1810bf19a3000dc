/*
 * Replaces a BootNext request for a category of device with the number of an option in that
 * category. The saved state says whether to act and which category is wanted; each numbered
 * option's path is then walked against a small node table, and the last match is written to
 * BootNext. The options must already have their numbers when this runs.
 */
#include "boot_manager/platform/option_order/boot_next_retarget.h"

#include "boot_manager/core/load_options/boot_option_variable.h"
#include "boot_manager/platform/option_order/option_path_nodes.h"
#include "firmware_support/memory.h"
#include "firmware_support/services.h"

BootNextRetargetState gBootNextRetarget;

namespace {

// The nodes that end the walk and the category each gives, with and without a USB node before.
struct CategoryNodeRow {
  UINT8 Type;
  UINT8 SubType;
  UINT16 Category;
  UINT16 CategoryAfterUsb;
};

constexpr CategoryNodeRow kCategoryNodes[] = {
    {MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, kBootNextUefiHardDisk, kBootNextUsbHardDisk},
    {MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, kBootNextUefiCdDvd, kBootNextUefiCdDvd},
    {MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, kBootNextNetwork, kBootNextNetwork},
};

constexpr const CHAR16 *kBootNextName = u"BootNext";

}  // namespace

BOOLEAN IsBootNextCategory(UINT16 BbsDeviceType) {
  return BbsDeviceType >= kBootNextUefiHardDisk && BbsDeviceType <= kBootNextNetwork;
}

UINT16 BootNextCategoryOfPath(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size) {
  BOOLEAN afterUsb = FALSE;
  PathNodeWalk walk(Path, Size);
  while (const EFI_DEVICE_PATH_PROTOCOL *node = walk.Next()) {
    // A USB node followed by a hard-drive node gives kBootNextUsbHardDisk, and a hard drive
    // without USB before it gives kBootNextUefiHardDisk. A CD-ROM or MAC node gives the same
    // category either way.
    for (const CategoryNodeRow &row : kCategoryNodes)
      if (IsNodeOf(node, row.Type, row.SubType)) return afterUsb ? row.CategoryAfterUsb : row.Category;
    // A USB node only sets the flag, so a path that has no deciding node after it gets no
    // category.
    if (IsNodeOf(node, MESSAGING_DEVICE_PATH, MSG_USB_DP)) afterUsb = TRUE;
  }
  return kNoBootNextCategory;
}

UINT16 BootNextTargetIn(const BootOptionList *List, UINT16 Category) {
  UINT16 target = kUnnumberedOption;
  // The loop does not stop at a match: if options 3 and then 1 both fit, the result is 1.
  for (const BootOptionNode *node = List->Head; node != NULL; node = node->Next)
    if (node->OptionNumber != kUnnumberedOption &&
        BootNextCategoryOfPath(node->FilePathList, node->FilePathListSize) == Category)
      target = node->OptionNumber;
  return target;
}

void RetargetBootNextIn(const BootOptionList *List, const BootNextRetargetState *State) {
  if (!State->RetargetBootNext) return;
  UINT16 target = BootNextTargetIn(List, State->BootNextCategory);
  // With no matching option, BootNext keeps the value it had.
  if (target == kUnnumberedOption) return;
  gServices.RuntimeServices->SetVariable(kBootNextName, &EFI_GLOBAL_VARIABLE_GUID, kBootOptionAttributes,
                                         sizeof target, &target);
}

void ResetBootNextRetargetState() {
  ZeroBytes(&gBootNextRetarget, sizeof(gBootNextRetarget));
}
