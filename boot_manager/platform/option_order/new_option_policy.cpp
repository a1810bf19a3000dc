/*
 * Turns the user's one-byte setting into a placement and rewrites the order keys of the options
 * created in this boot. The byte from ReadNewOptionPolicy goes through PlacementForPolicy into
 * PlaceNewOptions, which needs the list of new paths still filled. Only OrderKey changes here; the
 * nodes keep their places in the list until it is sorted.
 */
#include "boot_manager/platform/option_order/new_option_policy.h"

#include "firmware_support/services.h"

NewOptionPlacement PlacementForPolicy(UINT8 Value) {
  for (const NewOptionPolicyRow &row : kNewOptionPolicies)
    if (row.Value == Value) return row.Placement;
  return NewOptionPlacement::FromZero;
}

namespace {

UINT32 SmallestKey(const BootOptionList *List) {
  UINT32 smallest = kNoOrderKey;
  for (const BootOptionNode *node = List->Head; node != NULL; node = node->Next)
    if (node->OrderKey < smallest) smallest = node->OrderKey;
  return smallest;
}

UINT32 HighestKey(const BootOptionList *List) {
  UINT32 highest = 0;
  for (const BootOptionNode *node = List->Head; node != NULL; node = node->Next)
    if (node->OrderKey > highest) highest = node->OrderKey;
  return highest;
}

}  // namespace

void PlaceNewOptions(BootOptionList *List, const NewOptionPathList *New, NewOptionPlacement Placement) {
  if (New->Count == 0 || List->Head == NULL) return;
  UINT32 key = 0;
  switch (Placement) {
    case NewOptionPlacement::KeepOrder:
      return;
    case NewOptionPlacement::First:
      // The smallest key is taken before the raise. With keys 3, 4, 5 and two new paths, key is 3,
      // the list becomes 5, 6, 7, and the new nodes then get 3 and 4.
      key = SmallestKey(List);
      for (BootOptionNode *node = List->Head; node != NULL; node = node->Next)
        node->OrderKey += static_cast<UINT32>(New->Count);
      break;
    case NewOptionPlacement::Last:
      key = HighestKey(List) + 1;
      break;
    case NewOptionPlacement::FromZero:
      key = 0;
      break;
  }
  // Nodes are matched by the FilePathList pointer, not by path contents. A path that no node holds
  // any more uses up no key, so the keys given stay consecutive.
  for (UINTN i = 0; i < New->Count; ++i)
    for (BootOptionNode *node = List->Head; node != NULL; node = node->Next)
      if (node->FilePathList == New->Paths[i]) node->OrderKey = key++;
}

UINT8 ReadNewOptionPolicy() {
  UINT8 value = 0;
  UINTN size = sizeof(value);
  UINT32 attributes = 0;
  EFI_STATUS status = gServices.RuntimeServices->GetVariable(kNewOptionPolicyName, &NewOptionPolicyGuid,
                                                             &attributes, &size, &value);
  if (EFI_ERROR(status) || size != sizeof(value)) return 0;
  return value;
}
