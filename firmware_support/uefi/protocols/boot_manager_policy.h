// Boot manager policy protocol and its device classes (UEFI 2.x, "Boot Manager Policy Protocol").
#pragma once

#include "firmware_support/uefi/system_table.h"

inline constexpr EFI_GUID EFI_BOOT_MANAGER_POLICY_PROTOCOL_GUID =
    FW_GUID(0xFEDF8E0C, 0xE147, 0x11E3, 0x99, 0x03, 0xB8, 0xE8, 0x56, 0x2C, 0xBA, 0xFA);

// This GUID and the next two are values for the Class argument of ConnectDeviceClass, not
// protocols to locate.
inline constexpr EFI_GUID EFI_BOOT_MANAGER_POLICY_CONSOLE_GUID =
    FW_GUID(0xCAB0E94C, 0xE15F, 0x11E3, 0x91, 0x8D, 0xB8, 0xE8, 0x56, 0x2C, 0xBA, 0xFA);
inline constexpr EFI_GUID EFI_BOOT_MANAGER_POLICY_NETWORK_GUID =
    FW_GUID(0xD04159DC, 0xE15F, 0x11E3, 0xB2, 0x61, 0xB8, 0xE8, 0x56, 0x2C, 0xBA, 0xFA);
inline constexpr EFI_GUID EFI_BOOT_MANAGER_POLICY_CONNECT_ALL_GUID =
    FW_GUID(0x113B2126, 0xFC8A, 0x11E3, 0xBD, 0x6C, 0xB8, 0xE8, 0x56, 0x2C, 0xBA, 0xFA);

inline constexpr UINT64 EFI_BOOT_MANAGER_POLICY_PROTOCOL_REVISION = 0x00010000;

struct EFI_BOOT_MANAGER_POLICY_PROTOCOL {
  UINT64 Revision;
  // Recursive decides whether connecting goes on below the controller the path names, to its
  // children.
  EFI_STATUS(EFIAPI *ConnectDevicePath)
  (EFI_BOOT_MANAGER_POLICY_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN Recursive);
  EFI_STATUS(EFIAPI *ConnectDeviceClass)(EFI_BOOT_MANAGER_POLICY_PROTOCOL *This, EFI_GUID *Class);
};
// An 8-byte revision and two 8-byte pointers; with 4-byte pointers the size would be 16, so the
// check also ties the header to 64-bit builds.
static_assert(sizeof(EFI_BOOT_MANAGER_POLICY_PROTOCOL) == 24);
