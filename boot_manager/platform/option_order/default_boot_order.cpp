/*
 * Sorts the option list by group tag and BBS index, then stores the resulting numbers as the
 * default boot order variable. The numbers are gathered in two passes, visible options before
 * hidden ones, which share one output array, count and last number written. The caller's list
 * stays in the sorted order afterwards.
 */
#include "boot_manager/platform/option_order/default_boot_order.h"

#include "boot_manager/core/load_options/boot_option_variable.h"
#include "firmware_support/pool.h"
#include "firmware_support/services.h"

namespace {

INT32 Ascending(UINT32 A, UINT32 B) {
  // Comparing avoids the sign error of a subtraction, where 0xFFFFFFFF minus 0 would become -1 and
  // sort first.
  return A < B ? -1 : (A > B ? 1 : 0);
}

void AppendPass(const BootOptionList *List, BOOLEAN Hidden, UINT16 *Out, UINTN *Count, UINT16 *Last,
                BOOLEAN *HaveLast) {
  for (const BootOptionNode *node = List->Head; node != NULL; node = node->Next) {
    if (((node->Attributes & LOAD_OPTION_HIDDEN) != 0) != (Hidden != FALSE)) continue;
    if (node->OptionNumber == kUnnumberedOption) continue;
    // Only the number written just before is checked: 1, 1, 2, 1 becomes 1, 2, 1. The check also
    // spans the change from the visible to the hidden pass.
    if (*HaveLast && node->OptionNumber == *Last) continue;
    Out[(*Count)++] = node->OptionNumber;
    *Last = node->OptionNumber;
    *HaveLast = TRUE;
  }
}

EFI_STATUS WriteDefaultBootOrderVariable(UINTN Size, const void *Data) {
  return gServices.RuntimeServices->SetVariable(kDefaultBootOrderName, &DefaultBootOrderGuid,
                                                kBootOptionAttributes, Size, Data);
}

}  // namespace

INT32 CompareTagThenBbsIndex(const BootOptionNode *A, const BootOptionNode *B) {
  if (INT32 byTag = Ascending(A->GroupTag, B->GroupTag)) return byTag;
  return Ascending(static_cast<UINT16>(A->BbsIndex), static_cast<UINT16>(B->BbsIndex));
}

UINTN CollectDefaultBootOrder(const BootOptionList *List, UINT16 *Out) {
  UINTN count = 0;
  UINT16 last = 0;
  BOOLEAN haveLast = FALSE;
  AppendPass(List, FALSE, Out, &count, &last, &haveLast);
  AppendPass(List, TRUE, Out, &count, &last, &haveLast);
  return count;
}

void WriteDefaultBootOrder(BootOptionList *List) {
  if (List->Count == 0) {
    WriteDefaultBootOrderVariable(0, NULL);
    return;
  }
  SortOptionList(List, CompareTagThenBbsIndex);
  // One slot per node is enough, since a node belongs to exactly one pass and adds at most one
  // number.
  auto *numbers = static_cast<UINT16 *>(PoolAlloc(List->Count * sizeof(UINT16)));
  if (numbers == NULL) return;
  const UINTN count = CollectDefaultBootOrder(List, numbers);
  // If no option has a number, count is 0, and a write of size 0 deletes the variable.
  WriteDefaultBootOrderVariable(count * sizeof(UINT16), numbers);
  PoolFree(numbers);
}
