/*
 * Edits boot options in place: one pass cuts a leading marker path off an option, the other drops
 * options that matched no device. Each drop is decided against both option lists as they stand at
 * that moment, so earlier removals count. Of two unmatched nodes sharing a number, the first loses
 * only its node; the second, if then alone with that number, is deleted with its variable.
 */
#include "boot_manager/core/load_options/option_list_cleanup.h"

#include "boot_manager/core/boot_manager_guids.h"
#include "boot_manager/core/device_paths/known_device_path.h"
#include "boot_manager/core/load_options/load_option_format.h"
#include "firmware_support/memory.h"

namespace {

BOOLEAN StartsWithHiddenMarker(const BootOptionNode *Node) {
  if (Node->FilePathList == NULL || Node->FilePathListSize < sizeof(VENDOR_DEVICE_PATH)) return FALSE;
  const EFI_DEVICE_PATH_PROTOCOL *first = Node->FilePathList;
  if (first->Type != HARDWARE_DEVICE_PATH || first->SubType != HW_VENDOR_DP) return FALSE;
  if (DevicePathNodeLength(first) < sizeof(VENDOR_DEVICE_PATH)) return FALSE;
  EFI_GUID guid;
  CopyMem(&guid, reinterpret_cast<const UINT8 *>(first) + sizeof(EFI_DEVICE_PATH_PROTOCOL), sizeof guid);
  return CompareBytes(&guid, &HiddenMarkerGuid, sizeof guid) == 0;
}

BOOLEAN SharesNumberWithAnotherNode(const BootOptionList *List, const BootOptionNode *Node) {
  // Nodes without a number have no variable in common, so equal values here do not count as
  // sharing.
  if (Node->OptionNumber == kUnnumberedOption) return FALSE;
  for (const BootOptionNode *other = List->Head; other != NULL; other = other->Next)
    if (other != Node && other->OptionNumber == Node->OptionNumber) return TRUE;
  return FALSE;
}

}  // namespace

void UnwrapHiddenMarkerPath(BootOptionNode *Node) {
  if (!StartsWithHiddenMarker(Node)) return;
  UINTN markerSize = 0;
  if (EFI_ERROR(MeasureKnownDevicePath(Node->FilePathList, Node->FilePathListSize, &markerSize))) return;
  if (markerSize >= Node->FilePathListSize) return;
  UINT8 *bytes = reinterpret_cast<UINT8 *>(Node->FilePathList);
  // A 24-byte marker in a 100-byte list moves bytes 24 to 99 down to 0 and leaves a size of 76;
  // the two ranges overlap.
  CopyMem(bytes, bytes + markerSize, Node->FilePathListSize - markerSize);
  Node->FilePathListSize -= markerSize;
  // Tested after the move, so that the path now in front decides and not the marker.
  if (!IsLegacyOption(Node)) Node->Attributes &= ~LOAD_OPTION_HIDDEN;
}

UnmatchedOption DecideUnmatchedOption(const LoadOptionState *State, const BootOptionNode *Node) {
  if (Node->IsGroupHeader || Node->BbsEntry != NULL || Node->DeviceHandle != NULL)
    return UnmatchedOption::Keep;
  if (SharesNumberWithAnotherNode(&State->BootOptions, Node) ||
      SharesNumberWithAnotherNode(&State->SetAsideOptions, Node))
    return UnmatchedOption::RemoveNode;
  return UnmatchedOption::DeleteOption;
}

void RemoveOptionsWithoutDevice(LoadOptionState *State) {
  // Before matching, options have no handle or BBS entry yet and would be taken for unmatched.
  if (!State->OptionsMatchedToDevices) return;
  BootOptionList *list = &State->BootOptions;
  for (BootOptionNode *node = list->Head, *next; node != NULL; node = next) {
    next = node->Next;
    switch (DecideUnmatchedOption(State, node)) {
      case UnmatchedOption::Keep:
        break;
      case UnmatchedOption::RemoveNode:
        RemoveOptionNode(list, node);
        break;
      case UnmatchedOption::DeleteOption:
        DeleteOption(list, node);
        break;
    }
  }
}
