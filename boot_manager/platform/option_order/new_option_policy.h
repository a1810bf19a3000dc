// Where the options created in this boot go in BootOrder, as the user's "NewOptionPolicy"
// setting says.
#pragma once

#include "boot_manager/core/load_options/boot_option_list.h"
#include "boot_manager/platform/option_order/new_option_paths.h"

// {69ECC1BE-A981-446D-8EB6-AF0E53D06CE8}
inline constexpr EFI_GUID NewOptionPolicyGuid =
    FW_GUID(0x69ECC1BE, 0xA981, 0x446D, 0x8E, 0xB6, 0xAF, 0x0E, 0x53, 0xD0, 0x6C, 0xE8);
inline constexpr const CHAR16 *kNewOptionPolicyName = u"NewOptionPolicy";

enum class NewOptionPlacement {
  KeepOrder,  // the keys numbering gave them
  First,      // before every other option; the others move up
  Last,       // after every other option
  FromZero,   // keys from 0 upwards, the others unchanged
};

struct NewOptionPolicyRow {
  UINT8 Value;
  NewOptionPlacement Placement;
};

// Values the setting takes; any other value places new options FromZero. A missing or
// unreadable setting counts as 0.
inline constexpr NewOptionPolicyRow kNewOptionPolicies[] = {
    {0, NewOptionPlacement::KeepOrder},
    {1, NewOptionPlacement::First},
    {2, NewOptionPlacement::Last},
};

NewOptionPlacement PlacementForPolicy(UINT8 Value);

// Gives the nodes of List whose FilePathList is one of New's paths consecutive order keys, in
// New's order, as Placement says (First: from the smallest key of the list, after every key was
// raised by New's count; Last: from one above the highest key; FromZero: from 0).
void PlaceNewOptions(BootOptionList *List, const NewOptionPathList *New, NewOptionPlacement Placement);

// The setting's value: its one byte, or 0 when it is missing, unreadable or not one byte.
UINT8 ReadNewOptionPolicy();
