// Cleaning the boot option list between reading and writing it: the hidden-marker wrapping the
// platform's policies put around options, and options whose device is gone.
#pragma once

#include "boot_manager/core/load_options/load_option_state.h"

// When Node's path list starts with the hidden-marker path (a hardware vendor node carrying
// HiddenMarkerGuid) and holds a path after it, drops that first path and, unless what remains
// makes the option legacy, clears LOAD_OPTION_HIDDEN. A list holding only the marker path, or
// one that does not walk, is left alone.
void UnwrapHiddenMarkerPath(BootOptionNode *Node);

// What becomes of a node that is not a group header and was matched to no device and no BBS
// entry: a plain option is deleted with its Boot####; a group member, or an option the
// policies hold aside, loses its node only, since its variable also stands for the rest of the
// group or for the option held aside.
enum class UnmatchedOption { Keep, RemoveNode, DeleteOption };
UnmatchedOption DecideUnmatchedOption(const LoadOptionState *State, const BootOptionNode *Node);

// Applies DecideUnmatchedOption to every node of State's boot option list, once options have
// been matched to devices (State->OptionsMatchedToDevices); before that, nothing.
void RemoveOptionsWithoutDevice(LoadOptionState *State);
