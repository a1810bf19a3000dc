#include "boot_manager/platform/option_order/option_numbering.h"

#include "boot_manager/core/load_options/boot_option_variable.h"
#include "firmware_support/pool.h"

namespace {

constexpr UINT32 kNumberCount = 0x10000;  // kUnnumberedOption included; never given

BOOLEAN IsGroupedTag(UINT32 Tag) {
  return Tag != 0 && Tag != kNoGroupTag;
}

UINT16 FirstFreshNumber(const BootOptionList *List) {
  UINT32 highest = 0;
  BOOLEAN any = FALSE;
  for (const BootOptionNode *node = List->Head; node != NULL; node = node->Next) {
    if (node->OptionNumber == kUnnumberedOption) continue;
    if (!any || node->OptionNumber > highest) highest = node->OptionNumber;
    any = TRUE;
  }
  return static_cast<UINT16>(any ? highest + 1 : 1);
}

// Numbers held by nodes, unread BootOrder entries and numbers given in this walk, one bit each;
// Boot#### variables are asked for when a number is not held.
struct NumbersInUse {
  UINT8 *Bits;
};

void MarkNumber(NumbersInUse *InUse, UINT16 Number) {
  InUse->Bits[Number / 8] = static_cast<UINT8>(InUse->Bits[Number / 8] | 1u << (Number % 8));
}

void MarkList(NumbersInUse *InUse, const BootOptionList *List) {
  for (const BootOptionNode *node = List->Head; node != NULL; node = node->Next)
    if (node->OptionNumber != kUnnumberedOption) MarkNumber(InUse, node->OptionNumber);
}

BOOLEAN BootVariableExistsUnder(UINT16 Number, HexDigits Digits) {
  BootOptionName name;
  FormatBootOptionName(Number, Digits, name);
  return BootVariableExists(name);
}

void TakeNumber(UINT16 Number, void *Context) {
  MarkNumber(static_cast<NumbersInUse *>(Context), Number);
}

BOOLEAN IsNumberInUse(UINT16 Number, void *Context) {
  auto *inUse = static_cast<NumbersInUse *>(Context);
  if ((inUse->Bits[Number / 8] >> (Number % 8)) & 1) return TRUE;
  // Taking a number means writing Boot#### under it at the end of the boot: an option that
  // exists, even one BootOrder does not list, must not be overwritten. The lower-case name
  // counts too, since it reads as the same option.
  return BootVariableExistsUnder(Number, HexDigits::Upper) ||
         BootVariableExistsUnder(Number, HexDigits::Lower);
}

}  // namespace

UINT16 FindFreeOptionNumber(UINT16 From, const OptionNumberRegistry *Numbers) {
  const UINT32 start = From == kUnnumberedOption ? 0 : From;
  for (UINT32 step = 0; step < kUnnumberedOption; ++step) {
    const UINT16 candidate = static_cast<UINT16>((start + step) % kUnnumberedOption);
    if (!Numbers->IsTaken(candidate, Numbers->Context)) return candidate;
  }
  return kUnnumberedOption;
}

void NumberUnnumberedOptions(BootOptionList *List, const OptionNumberRegistry *Numbers) {
  UINT16 next = FirstFreshNumber(List);
  UINT32 previousTag = kNoGroupTag;
  UINT16 current = kUnnumberedOption;
  UINT32 key = 0;
  for (BootOptionNode *node = List->Head; node != NULL; node = node->Next) {
    if (node->OptionNumber != kUnnumberedOption) {
      current = node->OptionNumber;
      key = node->OrderKey;
    } else {
      if (node->GroupTag != previousTag || !IsGroupedTag(node->GroupTag) || current == kUnnumberedOption) {
        current = FindFreeOptionNumber(next, Numbers);
        if (current != kUnnumberedOption) {
          Numbers->Take(current, Numbers->Context);
          next = static_cast<UINT16>(current + 1);
        }
      }
      node->OptionNumber = current;
      node->OrderKey = key + 1;
      key += 1;
    }
    previousTag = node->GroupTag;
  }
}

void NumberNewBootOptions(LoadOptionState *State) {
  NumbersInUse inUse = {static_cast<UINT8 *>(PoolAllocZeroed(kNumberCount / 8))};
  if (inUse.Bits == NULL) return;
  MarkList(&inUse, &State->BootOptions);
  for (UINTN i = 0; i < State->UnreadCount; ++i) MarkNumber(&inUse, State->UnreadEntries[i].OptionNumber);
  const OptionNumberRegistry numbers = {IsNumberInUse, TakeNumber, &inUse};
  NumberUnnumberedOptions(&State->BootOptions, &numbers);
  PoolFree(inUse.Bits);
}
