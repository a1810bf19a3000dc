// The ids of the strings in the driver's HII string package, and the texts used when a string
// cannot be fetched. The package itself is generated from boot_manager/resources/strings.json,
// whose ids the build checks against these.
#pragma once

#include "firmware_support/uefi/protocols/hii.h"

enum BootManagerStringId : EFI_STRING_ID {
  STR_LANGUAGE_NAME = 1,    // "English"
  STR_BUILT_IN_SHELL = 2,   // "Built-in EFI Shell"
  STR_REMOVABLE_DRIVE = 3,  // "Removable Drive"
  STR_HARD_DRIVE = 4,       // "Hard Drive"
  STR_CD_DVD_DRIVE = 5,     // "CD/DVD Drive"
  STR_PCMCIA_DEVICE = 6,    // "PCMCIA Device"
  STR_USB = 7,              // "USB"
  STR_NETWORK_CARD = 8,     // "Network Card"
  STR_BEV_DEVICE = 9,       // "BEV Device"
  STR_UNKNOWN_DEVICE = 10,  // "Unknown Device"
  STR_ATAPI = 11,           // "ATAPI"
  STR_SCSI = 12,            // "SCSI"
  STR_UEFI_PREFIX = 13,     // "UEFI: "
  STR_IPV4 = 14,            // "IPv4 "
  STR_IPV6 = 15,            // "IPv6 "
  STR_PARTITION = 16,       // "Partition"
  STR_HTTP = 17,            // "HTTP "
  STR_PXE = 18,             // "PXE "
};

inline constexpr EFI_STRING_ID kBootManagerStringCount = 18;

// The GUID of the driver's package list.
inline constexpr EFI_GUID BootManagerStringPackageListGuid =
    FW_GUID(0x8F4B8F82, 0x9B91, 0x4028, 0x86, 0xE6, 0xF4, 0xDB, 0x7D, 0x4C, 0x1D, 0xFF);

// Fallbacks. IP4/IP6 differ from the package's IPv4/IPv6 on purpose: that is what the firmware
// has always shown when its strings were missing.
inline constexpr const CHAR16 *kFallbackUefiPrefix = u"UEFI: ";
inline constexpr const CHAR16 *kFallbackUnknownDevice = u"Unknown Device";
inline constexpr const CHAR16 *kFallbackIpv4 = u"IP4 ";
inline constexpr const CHAR16 *kFallbackIpv6 = u"IP6 ";
inline constexpr const CHAR16 *kFallbackHttp = u"HTTP ";
inline constexpr const CHAR16 *kFallbackPxe = u"PXE ";
