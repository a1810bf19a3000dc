// Step 59: the firmware's device options get their description and paths rebuilt from the
// device they were matched with, so that a renamed or moved device shows as it is now; options
// for the recognised OS loaders keep the name they were made with.
#pragma once

#include "boot_manager/core/load_options/boot_option_list.h"
#include "boot_manager/platform/os_loaders/loader_tables.h"

// Node's description is Entry's (same length, same characters) and its path list holds a
// hard-drive node and a file-path node; which file is not compared.
BOOLEAN MatchesEntry(const BootOptionNode *Node, const LoaderEntry *Entry);

using LoaderOptionTest = BOOLEAN (*)(const BootOptionNode *Node);
BOOLEAN IsKnownLoaderOption(const BootOptionNode *Node);
BOOLEAN IsDefaultLoaderOption(const BootOptionNode *Node);
BOOLEAN IsShimGrubOption(const BootOptionNode *Node);
// In order, NULL-terminated.
extern const LoaderOptionTest LoaderOptionTests[];

// For one node: numbered firmware options matched with a device or BBS entry, other than
// loader options, get new paths and a new description; what cannot be rebuilt stays, and so
// does a legacy option's path list when the rebuilt one no longer starts with its BBS node.
void RefreshOptionName(BootOptionNode *Node);

// The whole of step 59.
void RefreshOptionNamesOf(BootOptionList *List);
