// GUIDs of the platform's console and display hooks: their variables, HOBs, signals and device
// classes. The protocols shared with the simulator live in firmware_support/uefi/protocols.
#pragma once

#include "firmware_support/uefi/base.h"

// --- Variables --------------------------------------------------------------------------------
// "TrustedDeviceSupported" and "TdsToggleState". {1D5E9BBE-47BD-4C80-9956-938AAD65DC7E}
inline constexpr EFI_GUID TdsVariableGuid =
    FW_GUID(0x1D5E9BBE, 0x47BD, 0x4C80, 0x99, 0x56, 0x93, 0x8A, 0xAD, 0x65, 0xDC, 0x7E);
// "NBGopPlatformData" shares the GUID of "Setup" (core/variables/setup_variable.h).
// "OrvGopOutputDp". {C143929C-BF5D-423B-999B-0F2DD2B61FF7}
inline constexpr EFI_GUID GopOutputDpGuid =
    FW_GUID(0xC143929C, 0xBF5D, 0x423B, 0x99, 0x9B, 0x0F, 0x2D, 0xD2, 0xB6, 0x1F, 0xF7);

// --- HOBs of the early platform phase ---------------------------------------------------------
// Byte 1 of its data is the platform level. {DEA43DE2-756B-4B3B-751C-ADEB8DFF56A3}
inline constexpr EFI_GUID PlatformLevelHobGuid =
    FW_GUID(0xDEA43DE2, 0x756B, 0x4B3B, 0x75, 0x1C, 0xAD, 0xEB, 0x8D, 0xFF, 0x56, 0xA3);
// Bit 0 of the UINT32 at data offset 0x80 asks for the platform phase service.
// {992C52C8-BC01-4ECD-20BF-F957160E9EF7}
inline constexpr EFI_GUID PlatformPhaseRequestHobGuid =
    FW_GUID(0x992C52C8, 0xBC01, 0x4ECD, 0x20, 0xBF, 0xF9, 0x57, 0x16, 0x0E, 0x9E, 0xF7);

// --- Signals ----------------------------------------------------------------------------------
// The event group platform phase 2 signals. {FCF26E41-BDA6-4633-B573-D4B80E6DD078}
inline constexpr EFI_GUID PlatformPhase2GroupGuid =
    FW_GUID(0xFCF26E41, 0xBDA6, 0x4633, 0xB5, 0x73, 0xD4, 0xB8, 0x0E, 0x6D, 0xD0, 0x78);
// Installed with a NULL interface by platform phase 6. {44B5984B-C182-4049-B4DF-9C01C8808BE7}
inline constexpr EFI_GUID PlatformPhase6ProtocolGuid =
    FW_GUID(0x44B5984B, 0xC182, 0x4049, 0xB4, 0xDF, 0x9C, 0x01, 0xC8, 0x80, 0x8B, 0xE7);

// --- Devices and drivers ----------------------------------------------------------------------
// Carried by the devices the trusted-device step connects. {C88B0B6D-0DFC-49A7-9CB4-49074B4C3A78}
inline constexpr EFI_GUID TrustedDeviceClassGuid =
    FW_GUID(0xC88B0B6D, 0x0DFC, 0x49A7, 0x9C, 0xB4, 0x49, 0x07, 0x4B, 0x4C, 0x3A, 0x78);
// A display driver carrying this is left unwrapped. {2362EA9C-84E5-4DFF-83BC-B5ACECB57CBB}
inline constexpr EFI_GUID GopStartExemptGuid =
    FW_GUID(0x2362EA9C, 0x84E5, 0x4DFF, 0x83, 0xBC, 0xB5, 0xAC, 0xEC, 0xB5, 0x7C, 0xBB);
