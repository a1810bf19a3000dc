// A BootNext that names a legacy category option (a BBS option standing for "UEFI hard disk",
// "UEFI CD/DVD", "USB hard disk" or "network") is turned, once the options are numbered, into
// the number of a UEFI option of that category.
#pragma once

#include "boot_manager/core/load_options/boot_option_list.h"

// The BBS device types of the category options and what a UEFI option's path must first reach to
// be in the category.
inline constexpr UINT16 kBootNextUefiHardDisk = 0x80;
inline constexpr UINT16 kBootNextUefiCdDvd = 0x81;
inline constexpr UINT16 kBootNextUsbHardDisk = 0x82;
inline constexpr UINT16 kBootNextNetwork = 0x83;
inline constexpr UINT16 kNoBootNextCategory = 0xFFFF;

// Filled by the step that reads BootNext, before the devices are matched; read here. Both live for
// one boot phase.
struct BootNextRetargetState {
  UINT16 BootNextCategory;   // the BBS device type of the option BootNext named
  BOOLEAN RetargetBootNext;  // that type is one of the categories
};

extern BootNextRetargetState gBootNextRetarget;

BOOLEAN IsBootNextCategory(UINT16 BbsDeviceType);

// The category of a path (Size bytes): walking its first path, the first hard-drive, CD-ROM or MAC
// node decides, a hard drive counting as USB when a USB node came before it.
// kNoBootNextCategory when none comes.
UINT16 BootNextCategoryOfPath(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size);

// The number of the last numbered option of List in Category; kUnnumberedOption when none.
UINT16 BootNextTargetIn(const BootOptionList *List, UINT16 Category);

// When State asks for it and an option of the category exists, writes BootNext := its number.
void RetargetBootNextIn(const BootOptionList *List, const BootNextRetargetState *State);

void ResetBootNextRetargetState();
