/*
 * Turns BootOrder into nodes of State->BootOptions in one pass. A distinct number is skipped when
 * its variable is missing, handed to RememberUnreadEntry when it cannot be read or stored, deleted
 * when malformed, and otherwise parsed into nodes. One order-key counter places nodes and unread
 * entries alike.
 */
#include "boot_manager/core/load_options/boot_option_loading.h"

#include "boot_manager/core/load_options/boot_order.h"
#include "boot_manager/core/load_options/load_option_format.h"
#include "firmware_support/pool.h"

namespace {

void RememberUnreadEntry(LoadOptionState *State, UINT16 Number, UINT32 OrderKey, UINTN Capacity) {
  if (State->UnreadEntries == NULL) {
    // Sized once for the whole BootOrder; each number is handled once, so the array need not grow.
    State->UnreadEntries =
        static_cast<UnreadBootOrderEntry *>(PoolAlloc(Capacity * sizeof(UnreadBootOrderEntry)));
    if (State->UnreadEntries == NULL) return;
    State->UnreadCapacity = Capacity;
  }
  if (State->UnreadCount == State->UnreadCapacity) return;
  State->UnreadEntries[State->UnreadCount++] = {Number, OrderKey};
}

}  // namespace

void LoadOptionsFromBootOrder(LoadOptionState *State) {
  BootOrderEntries order;
  EFI_STATUS status = ReadBootOrder(&order);
  if (EFI_ERROR(status)) {
    State->BootOrderUnreadable = status != EFI_NOT_FOUND;
    return;
  }

  UINT32 nextOrderKey = kOrderKeyStep;
  void *value = NULL;
  UINTN size = 0;
  for (UINTN i = 0; i < order.Count; ++i) {
    if (IsRepeatedBootOrderEntry(&order, i)) continue;
    const UINT16 number = order.Numbers[i];
    BootOptionName name;
    status = ReadBootOptionVariable(number, LowercaseFallback::WhenNotFound, name, &value, &size);
    if (status == EFI_NOT_FOUND) continue;
    if (EFI_ERROR(status)) {
      // The key is not advanced: after a node with 256, the unread entry gets 512 and so does the
      // next node, and saving lists the entry first on a tie.
      RememberUnreadEntry(State, number, nextOrderKey, order.Count);
      continue;
    }
    if (!IsValidLoadOption(value, size)) {
      // name holds the spelling that was read, so a lower-case variable is deleted under its own
      // name.
      WriteBootVariable(name, 0, NULL);
      continue;
    }
    // The option has just passed validation, so NULL means the pool ran out.
    if (ParseLoadOption(&State->BootOptions, number, value, size, &nextOrderKey) == NULL)
      RememberUnreadEntry(State, number, nextOrderKey, order.Count);
  }
  PoolFree(value);
  PoolFree(order.Numbers);
}
