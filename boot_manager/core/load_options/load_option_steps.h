// Steps that keep the load options and the boot order: reading, cleaning and writing back the boot option
// list, and the last-resort boot from BootOrder.
#pragma once

// Registers the driver's HII strings and empties the boot option list and the boot device list.
void ResetOptionLists();

// Reads BootOrder and every Boot#### it names into the boot option list; deletes malformed ones.
void LoadBootOptions();

// Strips the hidden-marker path from options that carry one and clears their hidden attribute.
void UnwrapHiddenMarker();

// Deletes plain options whose device was not found.
void RemoveUnmatchedOptions();

// Sorts the list by group tag and rebuilds group headers.
void NormalizeOptionGroups();

// Writes every numbered option back as Boot#### and rewrites BootOrder.
void SaveBootOptions();

// Fallback when the boot flow returns: tries every BootOrder entry in turn.
void BootFromBootOrder();
