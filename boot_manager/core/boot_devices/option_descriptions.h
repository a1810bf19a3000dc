// Descriptions and paths of boot options built from the device they were matched or created for;
// the OS-loader fix-ups use them too.
#pragma once

#include "boot_manager/core/boot_devices/named_device.h"
#include "boot_manager/core/load_options/boot_option_list.h"

// What the name providers and description builders read of Node.
NamedDevice NamedDeviceOf(const BootOptionNode *Node);

// Sets Node->Description to a new pool string (the old one is freed) and returns its length:
// "UEFI: " unless Node is legacy, the first description builder's text or "Unknown Device",
// and the partition suffix; at most 1,023 characters.
UINTN BuildDescription(BootOptionNode *Node);

// Option path builders, in order: each returns whether it did something.
// PathFromHandle: a node without path list and BBS entry takes its handle's device path.
BOOLEAN PathFromHandle(BootOptionNode *Node);
// AppendNamePath: the device's name, when it has one, as a name path after the path list.
BOOLEAN AppendNamePath(BootOptionNode *Node);
using OptionPathBuilder = BOOLEAN (*)(BootOptionNode *Node);
extern const OptionPathBuilder OptionPathBuilders[];

// Runs every builder; TRUE when at least one did something.
BOOLEAN AssignOptionPaths(BootOptionNode *Node);
