#include "boot_manager/core/load_options/boot_option_saving.h"

#include "boot_manager/core/load_options/boot_option_variable.h"
#include "boot_manager/core/load_options/load_option_format.h"
#include "firmware_support/pool.h"

namespace {

BOOLEAN IsWritable(const BootOptionNode *Node) {
  return Node->FilePathList != NULL && Node->FilePathListSize != 0 && Node->OptionNumber != kUnnumberedOption;
}

BOOLEAN ListHasNumber(const BootOptionList *List, UINT16 Number) {
  for (const BootOptionNode *node = List->Head; node != NULL; node = node->Next)
    if (node->OptionNumber == Number) return TRUE;
  return FALSE;
}

// Cursor over the unread entries, handing out those that sort before a given order key. An
// entry whose number a node of the list has taken meanwhile is not listed twice.
struct UnreadCursor {
  const LoadOptionState *State;
  UINTN Next;

  BOOLEAN Take(UINT32 BeforeOrAtKey, BOOLEAN AnyKey, UINT16 *Number) {
    while (Next < State->UnreadCount) {
      const UnreadBootOrderEntry &entry = State->UnreadEntries[Next];
      if (!AnyKey && entry.OrderKey > BeforeOrAtKey) return FALSE;
      ++Next;
      if (ListHasNumber(&State->BootOptions, entry.OptionNumber)) continue;
      *Number = entry.OptionNumber;
      return TRUE;
    }
    return FALSE;
  }
};

// Writes the variable for Node (and its members); TRUE when its number belongs in BootOrder.
BOOLEAN WriteOption(const BootOptionNode *Node, const BootOptionNode **Last, BOOLEAN *Failed) {
  UINT8 *value = NULL;
  UINTN size = 0;
  EFI_STATUS status = BuildBootOptionVariable(Node, Last, &value, &size);
  BootOptionName name;
  FormatBootOptionName(Node->OptionNumber, HexDigits::Upper, name);
  if (!EFI_ERROR(status)) status = WriteBootVariable(name, size, value);
  PoolFree(value);
  if (!EFI_ERROR(status)) return TRUE;
  *Failed = TRUE;
  // The old value still boots; leaving its number out would orphan it.
  return BootVariableExists(name);
}

void FreeUnreadEntries(LoadOptionState *State) {
  PoolFree(State->UnreadEntries);
  State->UnreadEntries = NULL;
  State->UnreadCount = 0;
  State->UnreadCapacity = 0;
}

}  // namespace

void SaveOptionsAndBootOrder(LoadOptionState *State) {
  BootOptionList *list = &State->BootOptions;
  if (list->Count == 0 && State->UnreadCount == 0) {
    if (!State->BootOrderUnreadable) WriteBootVariable(kBootOrderName, 0, NULL);
    return;
  }

  const UINTN capacity = list->Count + State->UnreadCount;
  auto *order = static_cast<UINT16 *>(PoolAlloc(capacity * sizeof(UINT16)));
  if (order == NULL) {
    FreeUnreadEntries(State);
    return;
  }
  UINTN k = 0;
  BOOLEAN failed = FALSE;
  UnreadCursor unread{State, 0};
  for (const BootOptionNode *node = list->Head; node != NULL; node = node->Next) {
    if (!IsWritable(node)) continue;
    for (UINT16 number; unread.Take(node->OrderKey, FALSE, &number);) order[k++] = number;
    const BootOptionNode *last = node;
    if (WriteOption(node, &last, &failed)) order[k++] = node->OptionNumber;
    node = last;
  }
  for (UINT16 number; unread.Take(0, TRUE, &number);) order[k++] = number;

  if (!State->BootOrderUnreadable && !(k == 0 && failed))
    WriteBootVariable(kBootOrderName, k * sizeof(UINT16), order);
  PoolFree(order);
  FreeUnreadEntries(State);
}
