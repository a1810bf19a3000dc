// Legacy category options: a BBS option whose device type stands for a whole category of UEFI
// options (all UEFI hard disks, all CD/DVD drives, all USB disks, the network), and the
// category a UEFI option's path falls in. BootNext naming such an option is pointed at a UEFI
// option of its category.
#pragma once

#include "firmware_support/uefi/device_path.h"

inline constexpr UINT16 kBbsCategoryUefiHardDisk = 0x80;
inline constexpr UINT16 kBbsCategoryUefiCdDvd = 0x81;
inline constexpr UINT16 kBbsCategoryUsbHardDisk = 0x82;
inline constexpr UINT16 kBbsCategoryNetwork = 0x83;
// A path in no category.
inline constexpr UINT16 kNoBootCategory = 0xFFFF;

BOOLEAN IsBbsCategory(UINT16 DeviceType);

// TRUE, with its device type, when a path list of Size bytes starts with a BBS node long enough
// to hold one.
BOOLEAN LeadingBbsDeviceType(const EFI_DEVICE_PATH_PROTOCOL *PathList, UINTN Size, UINT16 *DeviceType);

// The category of the first path of a path list of Size bytes, read node by node: the first
// hard-drive node decides between a UEFI hard disk and a USB hard disk (a USB node before it), a
// CD-ROM node means CD/DVD, a MAC node the network. kNoBootCategory when the path ends (or a node
// does not fit in Size) before any of them.
UINT16 ClassifyBootCategory(const EFI_DEVICE_PATH_PROTOCOL *PathList, UINTN Size);
