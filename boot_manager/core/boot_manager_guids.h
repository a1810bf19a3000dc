// GUIDs the boot manager produces, watches or signals. UEFI and PI GUIDs live with their
// definitions in firmware_support/uefi; these are the platform's and the boot manager's own.
#pragma once

#include "firmware_support/uefi/base.h"

// --- Protocols the boot manager installs at entry ---------------------------------------------
// {83CA92CC-E4C7-4B2F-B645-F370D7E52741}
inline constexpr EFI_GUID LegacyResetRequestProtocolGuid =
    FW_GUID(0x83CA92CC, 0xE4C7, 0x4B2F, 0xB6, 0x45, 0xF3, 0x70, 0xD7, 0xE5, 0x27, 0x41);

// --- Protocols of other platform firmware -----------------------------------------------------
// {C7A047A8-82B1-48DB-8E6A-7B27CC7C561F}
inline constexpr EFI_GUID StepProgressProtocolGuid =
    FW_GUID(0xC7A047A8, 0x82B1, 0x48DB, 0x8E, 0x6A, 0x7B, 0x27, 0xCC, 0x7C, 0x56, 0x1F);
// {120D28AA-6630-46F0-8157-C0ADC2383BF5}
inline constexpr EFI_GUID BootPerfStampProtocolGuid =
    FW_GUID(0x120D28AA, 0x6630, 0x46F0, 0x81, 0x57, 0xC0, 0xAD, 0xC2, 0x38, 0x3B, 0xF5);
// {45DE9920-CD54-446A-A03C-22E6FBB451E4}
inline constexpr EFI_GUID PlatformInfoProtocolGuid =
    FW_GUID(0x45DE9920, 0xCD54, 0x446A, 0xA0, 0x3C, 0x22, 0xE6, 0xFB, 0xB4, 0x51, 0xE4);
// FastBootPolicyProtocolGuid: firmware_support/uefi/protocols/fast_boot_policy.h, with its record.

// --- Variables --------------------------------------------------------------------------------
// Vendor variables of the platform, among them "FPDT_Volatile".
// {01368881-C4AD-4B1D-B631-D57A8EC8DB6B}
inline constexpr EFI_GUID VendorGlobalGuid =
    FW_GUID(0x01368881, 0xC4AD, 0x4B1D, 0xB6, 0x31, 0xD5, 0x7A, 0x8E, 0xC8, 0xDB, 0x6B);

// --- Device paths -----------------------------------------------------------------------------
// The vendor node of a path the platform's option policies put in front of an option's own
// paths to keep it out of sight. {99E275E7-75A0-4B37-A2E6-C5385E6C00CB}
inline constexpr EFI_GUID HiddenMarkerGuid =
    FW_GUID(0x99E275E7, 0x75A0, 0x4B37, 0xA2, 0xE6, 0xC5, 0x38, 0x5E, 0x6C, 0x00, 0xCB);
