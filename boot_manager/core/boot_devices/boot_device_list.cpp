/*
 * Keeps the boot devices in a doubly linked list that allocates its nodes on append and frees them
 * on removal. Head, Tail and Count are updated together, and an empty list has both ends NULL.
 */
#include "boot_manager/core/boot_devices/boot_device_list.h"

#include "firmware_support/pool.h"

BootDeviceNode *AppendBootDevice(BootDeviceList *List, EFI_HANDLE Handle, INT16 BbsIndex,
                                 BBS_TABLE *BbsEntry) {
  auto *node = static_cast<BootDeviceNode *>(PoolAllocZeroed(sizeof(BootDeviceNode)));
  if (node == NULL) return NULL;
  node->Handle = Handle;
  node->BbsIndex = BbsIndex;
  node->BbsEntry = BbsEntry;
  node->Prev = List->Tail;
  if (List->Tail != NULL) {
    List->Tail->Next = node;
  } else {
    List->Head = node;
  }
  List->Tail = node;
  ++List->Count;
  return node;
}

// Node must belong to List. It is freed here, so a loop that removes while walking has to read
// Next beforehand.
void RemoveBootDevice(BootDeviceList *List, BootDeviceNode *Node) {
  if (Node->Prev != NULL) {
    Node->Prev->Next = Node->Next;
  } else {
    List->Head = Node->Next;
  }
  if (Node->Next != NULL) {
    Node->Next->Prev = Node->Prev;
  } else {
    List->Tail = Node->Prev;
  }
  --List->Count;
  PoolFree(Node);
}

void FreeBootDeviceList(BootDeviceList *List) {
  while (List->Head != NULL) RemoveBootDevice(List, List->Head);
}

BOOLEAN ListsUefiHandle(const BootDeviceList *List, EFI_HANDLE Handle) {
  for (const BootDeviceNode *node = List->Head; node != NULL; node = node->Next) {
    // Legacy entries are passed over even when they carry the same handle.
    if (!IsLegacyDevice(node) && node->Handle == Handle) return TRUE;
  }
  return FALSE;
}
