/*
 * Keeps group headers in step with their members in a list already sorted by group tag, where a
 * run of equal tags is one group. One pass deletes headers with no member behind them; the other
 * builds a header from the first member of a run that lacks one. New headers land at the tail,
 * behind their members, so the list needs sorting again before anything relies on its order.
 */
#include "boot_manager/core/load_options/option_groups.h"

#include "boot_manager/core/load_options/load_option_format.h"
#include "firmware_support/memory.h"
#include "firmware_support/pool.h"

namespace {

// The device type field of a legacy BBS table entry.
inline constexpr UINTN kBbsEntryDeviceTypeOffset = 20;
// BBS node: header, DeviceType, StatusFlag, an empty ASCII description.
inline constexpr UINTN kGroupBbsNodeLength = sizeof(EFI_DEVICE_PATH_PROTOCOL) + 2 * sizeof(UINT16) + 1;
inline constexpr UINTN kGroupHeaderPathSize = kGroupBbsNodeLength + sizeof(EFI_DEVICE_PATH_PROTOCOL);
static_assert(kGroupBbsNodeLength == 9 && kGroupHeaderPathSize == 13);

BOOLEAN IsInAGroup(UINT32 Tag) {
  return Tag != 0 && Tag != kNoGroupTag;
}

}  // namespace

void RemoveEmptyGroupHeaders(BootOptionList *List) {
  for (BootOptionNode *node = List->Head, *next; node != NULL; node = next) {
    next = node->Next;
    // With headers tagged 5 and 7 followed by a member tagged 7, header 5 goes and header 7 stays.
    if (node->IsGroupHeader && (next == NULL || next->GroupTag != node->GroupTag)) DeleteOption(List, node);
  }
}

BOOLEAN GroupDeviceType(const BootOptionNode *Node, UINT16 *DeviceType) {
  if (Node->BbsEntry != NULL) {
    *DeviceType = ReadUnaligned16(static_cast<const UINT8 *>(Node->BbsEntry) + kBbsEntryDeviceTypeOffset);
    return TRUE;
  }
  const EFI_DEVICE_PATH_PROTOCOL *first = Node->FilePathList;
  const UINTN typeEnd = sizeof(EFI_DEVICE_PATH_PROTOCOL) + sizeof(UINT16);
  // Both the list and the node itself must cover 6 bytes, header and type, before the type is
  // read.
  if (first == NULL || Node->FilePathListSize < typeEnd || first->Type != BBS_DEVICE_PATH ||
      DevicePathNodeLength(first) < typeEnd)
    return FALSE;
  *DeviceType = ReadUnaligned16(reinterpret_cast<const UINT8 *>(first) + sizeof(EFI_DEVICE_PATH_PROTOCOL));
  return TRUE;
}

BootOptionNode *AppendGroupHeader(BootOptionList *List, const BootOptionNode *Member, UINT16 DeviceType) {
  // Zeroed memory supplies the status flag, the description's NUL and the high length bytes, which
  // are not written below. Allocating it before the node leaves the list untouched if this fails.
  auto *path = static_cast<UINT8 *>(PoolAllocZeroed(kGroupHeaderPathSize));
  if (path == NULL) return NULL;
  BootOptionNode *header = AppendOptionNode(List);
  if (header == NULL) {
    PoolFree(path);
    return NULL;
  }
  path[0] = BBS_DEVICE_PATH;
  path[1] = BBS_BBS_DP;
  path[2] = static_cast<UINT8>(kGroupBbsNodeLength);
  CopyMem(path + sizeof(EFI_DEVICE_PATH_PROTOCOL), &DeviceType, sizeof DeviceType);
  UINT8 *end = path + kGroupBbsNodeLength;
  end[0] = END_DEVICE_PATH_TYPE;
  end[1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  end[2] = sizeof(EFI_DEVICE_PATH_PROTOCOL);

  header->FilePathList = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(path);
  header->FilePathListSize = kGroupHeaderPathSize;
  header->OptionNumber = Member->OptionNumber;
  header->OrderKey = Member->OrderKey;
  header->GroupTag = Member->GroupTag;
  header->IsFirmwareOption = TRUE;
  header->IsGroupHeader = TRUE;
  return header;
}

void AddMissingGroupHeaders(BootOptionList *List, void (*Describe)(BootOptionNode *Header)) {
  UINT32 previous = 0;
  // New headers go behind this node, so stopping at it keeps the walk from visiting them.
  BootOptionNode *lastOriginal = List->Tail;
  for (BootOptionNode *node = List->Head; node != NULL; node = node->Next) {
    // Only the first node of a run is tested: tags 0, 3, 3, 5 give at most two headers, for 3 and
    // 5.
    if (node->GroupTag != previous) {
      previous = node->GroupTag;
      UINT16 deviceType = 0;
      if (IsInAGroup(node->GroupTag) && !node->IsGroupHeader && IsLegacyOption(node) &&
          GroupDeviceType(node, &deviceType)) {
        BootOptionNode *header = AppendGroupHeader(List, node, deviceType);
        if (header != NULL && Describe != NULL) Describe(header);
      }
    }
    if (node == lastOriginal) break;
  }
}
