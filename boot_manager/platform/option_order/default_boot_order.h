// "DefaultBootOrder": the order the options would have by kind alone, visible options first, that
// the platform's setup offers as the factory order.
#pragma once

#include "boot_manager/core/load_options/boot_option_list.h"

// {45CF35F6-0D6E-4D04-856A-0370A5B16F53}
inline constexpr EFI_GUID DefaultBootOrderGuid =
    FW_GUID(0x45CF35F6, 0x0D6E, 0x4D04, 0x85, 0x6A, 0x03, 0x70, 0xA5, 0xB1, 0x6F, 0x53);
inline constexpr const CHAR16 *kDefaultBootOrderName = u"DefaultBootOrder";

// GroupTag ascending (unsigned), then BbsIndex ascending as an unsigned 16-bit value, so that
// options matched to no BBS entry (-1) come last.
INT32 CompareTagThenBbsIndex(const BootOptionNode *A, const BootOptionNode *B);

// Into Out (room for List->Count numbers): the numbers of the options without
// LOAD_OPTION_HIDDEN in list order, then those of the hidden ones, a number never twice in a
// row. Unnumbered options are not written, so they are left out. The count written.
UINTN CollectDefaultBootOrder(const BootOptionList *List, UINT16 *Out);

// Sorts List with CompareTagThenBbsIndex and writes "DefaultBootOrder" from it; deletes the
// variable when List is empty. Without pool for the numbers, nothing is written.
void WriteDefaultBootOrder(BootOptionList *List);
