// Group options: one Boot#### standing for several legacy devices of one kind, its members
// adjacent after it in the list and sharing its number.
#pragma once

#include "boot_manager/core/load_options/boot_option_list.h"

// The list sorted by group: deletes (with its Boot####) every group header that is the last
// node or is not followed by a node of its own group tag.
void RemoveEmptyGroupHeaders(BootOptionList *List);

// The BBS device type a group header for Node is made for: from Node's matched BBS entry, else
// from the BBS node its path list starts with. FALSE when neither can be read.
BOOLEAN GroupDeviceType(const BootOptionNode *Node, UINT16 *DeviceType);

// A new header at the tail for the group Member starts: Member's number, order key and group
// tag, a firmware group option whose path list is one BBS node of DeviceType and the end node.
// It has no description yet. NULL when the pool is exhausted.
BootOptionNode *AppendGroupHeader(BootOptionList *List, const BootOptionNode *Member, UINT16 DeviceType);

// The list sorted by group: for every run of nodes of one group tag (neither 0 nor kNoGroupTag)
// that starts with a legacy node and not with a header, a header (AppendGroupHeader). Visits
// only the nodes that were there; each new header is handed to Describe (may be NULL).
void AddMissingGroupHeaders(BootOptionList *List, void (*Describe)(BootOptionNode *Header));
