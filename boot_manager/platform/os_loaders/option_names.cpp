/*
 * Rebuilds the description and path list of a firmware device option from the device it was
 * matched with. RefreshOptionNamesOf walks the list and RefreshOptionName decides per node, asking
 * LoaderOptionTests whether it is a loader's option to be left alone. Both rebuilds work alike:
 * the old value is set aside, the field emptied, the builder run, and then either the old or the
 * new buffer is freed.
 */
#include "boot_manager/platform/os_loaders/option_names.h"

#include "boot_manager/core/boot_devices/device_path_walk.h"
#include "boot_manager/core/boot_devices/option_descriptions.h"
#include "firmware_support/memory.h"
#include "firmware_support/pool.h"
#include "firmware_support/strings.h"

namespace {

BOOLEAN SameDescription(const CHAR16 *Description, const CHAR16 *Wanted) {
  if (Description == NULL) return FALSE;
  const UINTN length = WideStrLength(Description);
  return length == WideStrLength(Wanted) &&
         CompareBytes(Description, Wanted, (length + 1) * sizeof(CHAR16)) == 0;
}

// Looks through the whole list, past end nodes, so the two nodes MatchesEntry asks for may lie in
// different paths.
BOOLEAN ListHoldsNode(const BootOptionNode *Node, UINT8 Type, UINT8 SubType) {
  for (UINTN offset = 0;;) {
    const EFI_DEVICE_PATH_PROTOCOL *node = NodeWithin(Node->FilePathList, Node->FilePathListSize, offset);
    if (node == NULL) return FALSE;
    if (node->Type == Type && node->SubType == SubType) return TRUE;
    offset += DevicePathNodeLength(node);
  }
}

BOOLEAN IsLoaderOption(const BootOptionNode *Node) {
  for (UINTN i = 0; LoaderOptionTests[i] != NULL; ++i)
    if (LoaderOptionTests[i](Node)) return TRUE;
  return FALSE;
}

// A legacy option's BBS path is not something the path builders can make again (that takes the
// compatibility module's own code): a rebuild that lost it would turn the option into a UEFI one
// that matches nothing at the next boot, so the old paths stay.
void RebuildPaths(BootOptionNode *Node) {
  const BOOLEAN wasLegacy = IsLegacyOption(Node);
  EFI_DEVICE_PATH_PROTOCOL *old = Node->FilePathList;
  const UINTN oldSize = Node->FilePathListSize;
  Node->FilePathList = NULL;
  Node->FilePathListSize = 0;
  if (!AssignOptionPaths(Node) || Node->FilePathList == NULL || (wasLegacy && !IsLegacyOption(Node))) {
    // Whatever the builder left is freed before the old pointer returns, or it would leak.
    PoolFree(Node->FilePathList);
    Node->FilePathList = old;
    Node->FilePathListSize = oldSize;
    return;
  }
  PoolFree(old);
}

void RebuildDescription(BootOptionNode *Node) {
  CHAR16 *old = Node->Description;
  Node->Description = NULL;
  // Either sign of failure counts, a zero result or no text, and the option keeps its old
  // description.
  if (BuildDescription(Node) == 0 || Node->Description == NULL) {
    PoolFree(Node->Description);
    Node->Description = old;
    return;
  }
  PoolFree(old);
}

}  // namespace

BOOLEAN MatchesEntry(const BootOptionNode *Node, const LoaderEntry *Entry) {
  return SameDescription(Node->Description, Entry->Description) &&
         ListHoldsNode(Node, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP) &&
         ListHoldsNode(Node, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP);
}

BOOLEAN IsKnownLoaderOption(const BootOptionNode *Node) {
  for (const LoaderEntry *entry = KnownLoaderTable; entry->Path != NULL; ++entry)
    if (MatchesEntry(Node, entry)) return TRUE;
  return FALSE;
}

BOOLEAN IsDefaultLoaderOption(const BootOptionNode *Node) {
  return MatchesEntry(Node, &DefaultLoaderEntry);
}

BOOLEAN IsShimGrubOption(const BootOptionNode *Node) {
  for (const ShimGrubRow &row : ShimGrubTable)
    if (MatchesEntry(Node, &row.Preferred) || MatchesEntry(Node, &row.Alternative)) return TRUE;
  return FALSE;
}

const LoaderOptionTest LoaderOptionTests[] = {IsKnownLoaderOption, IsDefaultLoaderOption, IsShimGrubOption,
                                              NULL};

void RefreshOptionName(BootOptionNode *Node) {
  if (!Node->IsFirmwareOption || Node->OptionNumber == kUnnumberedOption) return;
  if (Node->DeviceHandle == NULL && Node->BbsEntry == NULL) return;
  // A legacy option is not put to the loader tests, so it is rebuilt even when its description
  // equals a loader's. A UEFI option called "Fedora" with hard-drive and file nodes stays as it
  // is.
  if (!IsLegacyOption(Node) && IsLoaderOption(Node)) return;
  RebuildPaths(Node);
  // Runs even when the paths could not be rebuilt; each half falls back by itself.
  RebuildDescription(Node);
}

void RefreshOptionNamesOf(BootOptionList *List) {
  for (BootOptionNode *node = List->Head; node != NULL; node = node->Next) RefreshOptionName(node);
}
