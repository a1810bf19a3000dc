// Windows To Go options: their stick is usually absent, yet the user wants them kept, in their
// place in BootOrder, for the day it is plugged in again. They are copied aside before the
// options without a device are removed and put back afterwards.
#pragma once

#include "boot_manager/core/load_options/load_option_state.h"

inline constexpr const CHAR16 *kWindowsToGoDescriptions[] = {
    u"USB Entry for Windows To Go",
    u"USB Entry for Windows To Go Logo Test",
};
// No more options than this are set aside in one boot.
inline constexpr UINTN kMostWindowsToGoOptions = 2;

// A UEFI option matched to nothing whose description is one of kWindowsToGoDescriptions.
BOOLEAN IsAbsentWindowsToGoOption(const BootOptionNode *Node);

// Deep copies of the first kMostWindowsToGoOptions absent Windows To Go options of
// State->BootOptions, appended to State->SetAsideOptions. A copy that cannot be completed is
// dropped.
void SetAsideWindowsToGo(LoadOptionState *State);

// Where a set-aside option goes back: after the node returned (NULL: at the head). Position is
// the option's index in BootOrder (Order, Count entries). Walking from the head, the list's
// leading nodes whose numbers BootOrder lists before Position are passed (a legacy group as a
// whole); the walk stops at the first other node or once the entry just before Position was
// passed.
BootOptionNode *RestorePoint(const BootOptionList *List, const UINT16 *Order, UINTN Count, UINTN Position);

// Puts every set-aside copy back into State->BootOptions at its RestorePoint and empties
// State->SetAsideOptions. A copy is not put back, and is freed, when BootOrder no longer names
// it (its Boot#### is deleted then, as the removal of options without a device would have) or
// when its option never left the list (nothing was removed this boot).
void RestoreWindowsToGo(LoadOptionState *State);
