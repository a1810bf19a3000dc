// The kind of device an option boots from, as the platform groups and orders options: legacy
// options by their BBS device type, UEFI options by the first node of their path that tells
// the medium.
#pragma once

#include "boot_manager/core/load_options/boot_option_list.h"

enum class DeviceKind : UINT32 {
  LegacyFloppy = 0,
  LegacyHardDisk = 1,
  LegacyCdRom = 2,
  LegacyPcmcia = 3,
  LegacyUsb = 4,
  LegacyNetwork = 5,
  LegacyBev = 6,
  UefiOnBbsFloppy = 7,  // no deciding node, matched to a floppy BBS entry
  UefiHardDrive = 8,
  UefiCdRom = 9,
  UefiOnBbsUsb = 10,  // no deciding node, matched to a PCMCIA/USB BBS entry
  UefiUsb = 11,
  UefiNetwork = 12,
  UefiOther = 13,
  BuiltInShell = 14,
};
inline constexpr UINTN kDeviceKindCount = 15;

// BBS device types as a BBS node (UINT16 at byte 4) and a BBS table entry (UINT16 at byte 20)
// carry them.
inline constexpr UINT16 kBbsTypeFloppy = 1;
inline constexpr UINT16 kBbsTypeUsb = 4;
inline constexpr UINT16 kBbsTypeBev = 0x80;
inline constexpr UINTN kBbsEntryDeviceTypeOffset = 20;

// The kind of a legacy option of BBS device type Type; FALSE for a type that has none.
BOOLEAN LegacyDeviceKind(UINT16 BbsDeviceType, DeviceKind *Kind);

// The kind of a UEFI option from the Size bytes of its path list (the first path decides) and,
// when no node decides, the device type of the BBS entry it was matched to (BbsEntry, or NULL).
DeviceKind UefiDeviceKind(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size, const void *BbsEntry);

// Node's kind: legacy options by the BBS node's device type (without a path, by the device type
// of the BBS entry matched to it), the built-in shell, any other option with a path by
// UefiDeviceKind. FALSE when it has none: a legacy type outside the table, a BBS node too short
// to hold the type, a UEFI option without a path.
BOOLEAN OptionDeviceKind(const BootOptionNode *Node, DeviceKind *Kind);

// The path list starts with the shell built into the firmware volume: its media vendor node and
// then the end of the path or the shell's firmware-file node.
BOOLEAN IsBuiltInShellPathList(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size);
