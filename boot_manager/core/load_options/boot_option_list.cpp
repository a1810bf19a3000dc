/*
 * Keeps boot options in a doubly linked list with head, tail and count, and sorts it with an
 * interchangeable comparison. Nodes are created already linked at the tail, and removing one frees
 * the buffers it owns. Sorting relinks the nodes without moving them, so pointers to nodes stay
 * valid.
 */
#include "boot_manager/core/load_options/boot_option_list.h"

#include "boot_manager/core/load_options/boot_option_variable.h"
#include "firmware_support/pool.h"

// The node is in the list before the caller fills it in, so a caller that fails later must remove
// it again. On allocation failure the list is unchanged.
BootOptionNode *AppendOptionNode(BootOptionList *List) {
  auto *node = static_cast<BootOptionNode *>(PoolAllocZeroed(sizeof(BootOptionNode)));
  if (node == NULL) return NULL;
  node->Attributes = LOAD_OPTION_ACTIVE;
  node->OptionNumber = kUnnumberedOption;
  node->OrderKey = kNoOrderKey;
  node->GroupTag = kNoGroupTag;
  node->BbsIndex = -1;

  node->Prev = List->Tail;
  if (List->Tail != NULL)
    List->Tail->Next = node;
  else
    List->Head = node;
  List->Tail = node;
  ++List->Count;
  return node;
}

// Detaches the node without freeing it. Node must belong to List, since head, tail and count are
// adjusted on that assumption.
void UnlinkOptionNode(BootOptionList *List, BootOptionNode *Node) {
  if (Node->Prev != NULL)
    Node->Prev->Next = Node->Next;
  else
    List->Head = Node->Next;
  if (Node->Next != NULL)
    Node->Next->Prev = Node->Prev;
  else
    List->Tail = Node->Prev;
  Node->Next = Node->Prev = NULL;
  --List->Count;
}

void RemoveOptionNode(BootOptionList *List, BootOptionNode *Node) {
  UnlinkOptionNode(List, Node);
  PoolFree(Node->Description);
  PoolFree(Node->FilePathList);
  // OptionalData counts as owned only while its size is not 0.
  if (Node->OptionalDataSize != 0) PoolFree(Node->OptionalData);
  PoolFree(Node);
}

// An unnumbered option has no variable of its own, so only its node goes.
void DeleteOption(BootOptionList *List, BootOptionNode *Node) {
  if (Node->OptionNumber != kUnnumberedOption) {
    BootOptionName name;
    FormatBootOptionName(Node->OptionNumber, HexDigits::Upper, name);
    WriteBootVariable(name, 0, NULL);
  }
  RemoveOptionNode(List, Node);
}

void FreeBootOptionList(BootOptionList *List) {
  while (List->Head != NULL) RemoveOptionNode(List, List->Head);
}

namespace {

// Merges two sorted runs; on ties the node of the first run comes first, which keeps the sort
// stable.
BootOptionNode *MergeRuns(BootOptionNode *A, BootOptionNode *B, BootOptionCompare Compare) {
  // A dummy node on the stack spares the first append a special case; only its Next leaves the
  // function.
  BootOptionNode head{};
  BootOptionNode *tail = &head;
  while (A != NULL && B != NULL) {
    // Points at whichever run supplies the next node, so one piece of code links the node and
    // advances that run.
    BootOptionNode **smaller = Compare(B, A) < 0 ? &B : &A;
    tail->Next = *smaller;
    tail = *smaller;
    *smaller = (*smaller)->Next;
  }
  tail->Next = A != NULL ? A : B;
  return head.Next;
}

}  // namespace

void SortOptionList(BootOptionList *List, BootOptionCompare Compare) {
  if (List->Count < 2) return;
  // Bottom-up merge sort over the forward links: no recursion and no scratch memory, whatever
  // the length of the list. The back links are rebuilt afterwards.
  BootOptionNode *head = List->Head;
  // Each pass merges neighbouring runs of width nodes. Five nodes go from runs of 1 to 2+2+1, then
  // 4+1, then 5, with widths 1, 2 and 4.
  for (UINTN width = 1; width < List->Count; width *= 2) {
    BootOptionNode *merged = NULL;
    BootOptionNode *mergedTail = NULL;
    BootOptionNode *rest = head;
    while (rest != NULL) {
      BootOptionNode *a = rest;
      BootOptionNode *cursor = a;
      // The cursor already stands on the run's first node, so it takes width - 1 steps, or fewer
      // at the end of the list.
      for (UINTN i = 1; i < width && cursor->Next != NULL; ++i) cursor = cursor->Next;
      BootOptionNode *b = cursor->Next;
      // Both runs are cut off with NULL, because MergeRuns reads until the end of each.
      cursor->Next = NULL;
      cursor = b;
      for (UINTN i = 1; i < width && cursor != NULL && cursor->Next != NULL; ++i) cursor = cursor->Next;
      // The cursor is NULL when no second run is left; the first then passes through the merge
      // unchanged.
      if (cursor != NULL) {
        rest = cursor->Next;
        cursor->Next = NULL;
      } else {
        rest = NULL;
      }
      BootOptionNode *run = MergeRuns(a, b, Compare);
      if (mergedTail == NULL)
        merged = run;
      else
        mergedTail->Next = run;
      mergedTail = run;
      while (mergedTail->Next != NULL) mergedTail = mergedTail->Next;
    }
    head = merged;
  }

  BootOptionNode *prev = NULL;
  // Merging maintained only Next. When this loop ends, prev is the last node and becomes the tail.
  for (BootOptionNode *node = head; node != NULL; node = node->Next) {
    node->Prev = prev;
    prev = node;
  }
  List->Head = head;
  List->Tail = prev;
}

namespace {

// Compares instead of subtracting, since an unsigned difference wraps: 1 - 0xFFFFFFFF gives 2,
// which would sort 1 after the larger value.
INT32 Ascending(UINT32 A, UINT32 B) {
  return A < B ? -1 : (A > B ? 1 : 0);
}

INT32 HeaderFirst(const BootOptionNode *A, const BootOptionNode *B) {
  if (A->IsGroupHeader == B->IsGroupHeader) return 0;
  return A->IsGroupHeader ? -1 : 1;
}

}  // namespace

// Within a tag the header leads whatever its key: a header with key 5 comes before a member with
// key 1.
INT32 CompareByGroup(const BootOptionNode *A, const BootOptionNode *B) {
  if (INT32 byTag = Ascending(A->GroupTag, B->GroupTag)) return byTag;
  if (INT32 byHeader = HeaderFirst(A, B)) return byHeader;
  return Ascending(A->OrderKey, B->OrderKey);
}

// Here the header flag only breaks ties between equal keys and numbers, so a header can land
// between other options.
INT32 CompareByOrder(const BootOptionNode *A, const BootOptionNode *B) {
  if (INT32 byKey = Ascending(A->OrderKey, B->OrderKey)) return byKey;
  if (INT32 byNumber = Ascending(A->OptionNumber, B->OptionNumber)) return byNumber;
  return HeaderFirst(A, B);
}

// Without a file path the BBS entry decides; otherwise the type of the path's first node does,
// even if a BBS entry is set.
BOOLEAN IsLegacyOption(const BootOptionNode *Node) {
  if (Node->FilePathList == NULL || Node->FilePathListSize == 0) return Node->BbsEntry != NULL;
  return Node->FilePathList->Type == BBS_DEVICE_PATH;
}
