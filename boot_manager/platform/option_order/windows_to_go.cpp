/*
 * Keeps absent Windows To Go options across the removal of options without a device.
 * SetAsideWindowsToGo has to run before that removal and RestoreWindowsToGo after it; between them
 * the copies wait in State->SetAsideOptions. Each copy owns its description, path and optional
 * data, so freeing the original does not touch it. BootOrder decides where a copy goes back, or
 * whether it goes back at all.
 */
#include "boot_manager/platform/option_order/windows_to_go.h"

#include "boot_manager/core/load_options/boot_order.h"
#include "boot_manager/platform/option_order/option_text.h"
#include "firmware_support/memory.h"
#include "firmware_support/pool.h"
#include "firmware_support/strings.h"

namespace {

// Copies Source's fields and what they point to into Copy, a fresh node. FALSE when a copy
// could not be made; what was copied stays in Copy for its removal to free.
BOOLEAN CopyOptionInto(BootOptionNode *Copy, const BootOptionNode *Source) {
  Copy->Attributes = Source->Attributes;
  Copy->OptionNumber = Source->OptionNumber;
  Copy->OrderKey = Source->OrderKey;
  Copy->GroupTag = Source->GroupTag;
  // The handle and the BBS entry are copied as plain references; IsAbsentWindowsToGoOption lets
  // through only options where both are NULL.
  Copy->DeviceHandle = Source->DeviceHandle;
  Copy->BbsIndex = Source->BbsIndex;
  Copy->BbsEntry = Source->BbsEntry;
  Copy->IsFirmwareOption = Source->IsFirmwareOption;
  Copy->IsGroupHeader = Source->IsGroupHeader;
  if (Source->Description != NULL) {
    const UINTN bytes = (WideStrLength(Source->Description) + 1) * sizeof(CHAR16);
    Copy->Description = static_cast<CHAR16 *>(PoolAllocCopy(EfiBootServicesData, bytes, Source->Description));
    if (Copy->Description == NULL) return FALSE;
  }
  if (Source->FilePathList != NULL && Source->FilePathListSize != 0) {
    Copy->FilePathList = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(
        PoolAllocCopy(EfiBootServicesData, Source->FilePathListSize, Source->FilePathList));
    if (Copy->FilePathList == NULL) return FALSE;
    // The size is set only once the buffer exists, so a copy that fails halfway does not describe
    // data it lacks.
    Copy->FilePathListSize = Source->FilePathListSize;
  }
  if (Source->OptionalData != NULL && Source->OptionalDataSize != 0) {
    Copy->OptionalData = static_cast<UINT8 *>(
        PoolAllocCopy(EfiBootServicesData, Source->OptionalDataSize, Source->OptionalData));
    if (Copy->OptionalData == NULL) return FALSE;
    Copy->OptionalDataSize = Source->OptionalDataSize;
  }
  return TRUE;
}

// After is NULL: at the head.
void InsertAfter(BootOptionList *List, BootOptionNode *After, BootOptionNode *Node) {
  Node->Prev = After;
  // The successor is read before After->Next or Head is redirected below; otherwise the rest of
  // the list would be lost.
  Node->Next = After != NULL ? After->Next : List->Head;
  if (Node->Next != NULL)
    Node->Next->Prev = Node;
  else
    List->Tail = Node;
  if (After != NULL)
    After->Next = Node;
  else
    List->Head = Node;
  ++List->Count;
}

BOOLEAN ListHoldsNumber(const BootOptionList *List, UINT16 Number) {
  for (const BootOptionNode *node = List->Head; node != NULL; node = node->Next)
    if (node->OptionNumber == Number) return TRUE;
  return FALSE;
}

// Index of Number's first entry in Order, or Count.
UINTN FindEntry(const UINT16 *Order, UINTN Count, UINT16 Number) {
  UINTN i = 0;
  while (i < Count && Order[i] != Number) ++i;
  return i;
}

}  // namespace

BOOLEAN IsAbsentWindowsToGoOption(const BootOptionNode *Node) {
  if (IsLegacyOption(Node) || Node->BbsEntry != NULL || Node->DeviceHandle != NULL) return FALSE;
  for (const CHAR16 *text : kWindowsToGoDescriptions)
    if (SameText(Node->Description, text)) return TRUE;
  return FALSE;
}

void SetAsideWindowsToGo(LoadOptionState *State) {
  UINTN found = 0;
  for (const BootOptionNode *node = State->BootOptions.Head; node != NULL && found < kMostWindowsToGoOptions;
       node = node->Next) {
    if (!IsAbsentWindowsToGoOption(node)) continue;
    // Counted before the copy is tried, so the limit applies to matching options, including those
    // whose copy fails.
    ++found;
    BootOptionNode *copy = AppendOptionNode(&State->SetAsideOptions);
    if (copy == NULL) continue;
    if (!CopyOptionInto(copy, node)) RemoveOptionNode(&State->SetAsideOptions, copy);
  }
}

// Example: Order is 3, 7, 1, 5 and option 1 goes back, so Position is 2. In the list 3, 7, 5 the
// walk passes 3, then 7, whose entry 1 is just before Position, and returns 7. In the list 3, 5 it
// stops at 5 and returns 3. Position 0 stops at the first node and gives NULL.
BootOptionNode *RestorePoint(const BootOptionList *List, const UINT16 *Order, UINTN Count, UINTN Position) {
  BootOptionNode *after = NULL;
  for (BootOptionNode *node = List->Head; node != NULL; node = node->Next) {
    // The search covers only the entries before Position, so a number listed later and one not
    // listed both come back as Position.
    const UINTN entry = FindEntry(Order, Position, node->OptionNumber);
    if (entry == Position) break;
    // Members of a legacy group share one number; going to the last of them keeps the insertion
    // from splitting the group.
    if (IsLegacyOption(node))
      while (node->Next != NULL && node->Next->OptionNumber == node->OptionNumber) node = node->Next;
    after = node;
    if (entry + 1 == Position) break;
  }
  return after;
}

void RestoreWindowsToGo(LoadOptionState *State) {
  if (State->SetAsideOptions.Head == NULL) return;
  BootOrderEntries order;
  const BOOLEAN orderRead = !EFI_ERROR(ReadBootOrder(&order));
  // Each branch takes the head off the set-aside list, which is what ends this loop.
  while (BootOptionNode *copy = State->SetAsideOptions.Head) {
    // The original is still in the list, and putting the copy back would show the option twice.
    if (ListHoldsNumber(&State->BootOptions, copy->OptionNumber)) {
      RemoveOptionNode(&State->SetAsideOptions, copy);
      continue;
    }
    const UINTN position =
        orderRead ? FindEntry(order.Numbers, order.Count, copy->OptionNumber) : order.Count;
    if (position == order.Count) {
      // Absence from BootOrder proves something only when BootOrder was read. After a failed read
      // just the copy is dropped and its Boot#### variable stays.
      if (orderRead)
        DeleteOption(&State->SetAsideOptions, copy);
      else
        RemoveOptionNode(&State->SetAsideOptions, copy);
      continue;
    }
    // The node itself moves to the other list, so it is unlinked, not freed, and this comes first
    // because InsertAfter overwrites its links. Once back, it counts as a passed node for the next
    // copy, so neighbours keep their BootOrder order.
    UnlinkOptionNode(&State->SetAsideOptions, copy);
    InsertAfter(&State->BootOptions, RestorePoint(&State->BootOptions, order.Numbers, order.Count, position),
                copy);
  }
  PoolFree(order.Numbers);
}
