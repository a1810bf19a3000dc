// Pairing the stored boot options with the devices of this boot, and the options made for the
// built-in shell and for devices nobody had an option for (steps 52, 53, 56, 57).
#pragma once

#include "boot_manager/core/boot_devices/boot_device_list.h"
#include "boot_manager/core/load_options/boot_option_list.h"

// A kind rule: whether an option may be paired with a device at all.
using KindRule = BOOLEAN (*)(const BootOptionNode *Option, const BootDeviceNode *Device);
// TRUE for a UEFI device; a legacy device only pairs with a legacy option.
BOOLEAN MatchKind(const BootOptionNode *Option, const BootDeviceNode *Device);
extern const KindRule KindRules[];

// Whether every instance of the option's first path (and for a firmware option of every further
// path of its list) matches Device by some path rule, and every kind rule agrees. A path list
// that does not walk inside its size pairs with nothing.
BOOLEAN OptionMatchesDevice(const BootOptionNode *Option, const BootDeviceNode *Device);

// For each device in order, the options not yet paired (group headers passed over) that match it
// take its handle and BBS entry. A legacy option takes its device alone; a UEFI device may be
// taken by several options. Once an option is paired it is no longer offered to later devices.
// Paired devices leave the device list.
void MatchOptions(BootOptionList *Options, BootDeviceList *Devices);

// A firmware option for every device still listed (the list ends empty): its handle and BBS
// entry, its description and its paths; one whose paths cannot be built has none and is never
// written.
void CreateOptionsFor(BootOptionList *Options, BootDeviceList *Devices);

// Whether Node's path list is the built-in shell.
BOOLEAN IsBuiltInShellOption(const BootOptionNode *Node);

// Unless an option for it exists or Secure Boot is on, an option for the built-in shell, left
// unpaired so that matching pairs it with the shell's load-file device like any other.
void AddShellOption(BootOptionList *Options);

// With Secure Boot on, deletes the first built-in shell option.
void RemoveShellOptionIfSecureBoot(BootOptionList *Options);
