// Numbers for options that have none yet. A new option either joins the number of the option of
// its group just before it (the members of a legacy group share one Boot####) or takes a fresh
// one, and follows that option in the order keys.
#pragma once

#include "boot_manager/core/load_options/load_option_state.h"

// Which numbers are in use (some node holds it, a Boot#### variable exists under it) and the
// record of numbers given out.
struct OptionNumberRegistry {
  BOOLEAN (*IsTaken)(UINT16 Number, void *Context);
  void (*Take)(UINT16 Number, void *Context);
  void *Context;
};

// The first number from From upwards that is not taken, wrapping after 0xFFFE to 0 and going on
// up to From; kUnnumberedOption when every number is taken. From may be kUnnumberedOption
// (the search then starts at 0).
UINT16 FindFreeOptionNumber(UINT16 From, const OptionNumberRegistry *Numbers);

// Gives every unnumbered node of List a number and an order key. The first fresh number tried
// is one above the highest number in List (1 for a list without numbers); numbers taken are
// passed over, and each number given is taken. A new node whose group tag (not 0
// and not kNoGroupTag) equals that of the node before it joins that node's number; its order
// key is one above the one before it. A node for which no number is left stays unnumbered (it
// is then not written).
void NumberUnnumberedOptions(BootOptionList *List, const OptionNumberRegistry *Numbers);

// NumberUnnumberedOptions over State->BootOptions, where a number is taken when a node of the
// option list has it, an unread BootOrder entry names it, or
// "Boot%04X" or "Boot%04x" of it exists. Without pool for the record of numbers in use, nothing
// is numbered.
void NumberNewBootOptions(LoadOptionState *State);
