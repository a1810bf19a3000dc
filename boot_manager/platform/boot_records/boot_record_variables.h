// The variables the boot records and the fast-boot decision read and write: their names, GUIDs,
// attributes and sizes.
#pragma once

#include "boot_manager/core/variables/setup_variable.h"

#include "firmware_support/uefi/system_table.h"

// "LastBoot", "FastBootOption", "LastBootFailed", "BbsPopupCalled".
// {B540A530-6978-4DA7-91CB-7207D764D262}
inline constexpr EFI_GUID FastBootVariableGuid =
    FW_GUID(0xB540A530, 0x6978, 0x4DA7, 0x91, 0xCB, 0x72, 0x07, 0xD7, 0x64, 0xD2, 0x62);
// "BootFlow": the fast path's hand-over to the boot engine in progress.
// {EF152FB4-7B2F-427D-BDB4-7E0A05826E64}
inline constexpr EFI_GUID BootFlowGuid =
    FW_GUID(0xEF152FB4, 0x7B2F, 0x427D, 0xBD, 0xB4, 0x7E, 0x0A, 0x05, 0x82, 0x6E, 0x64);
// "BootState". {60B5E939-0FCF-4227-BA83-6BBED45BC0E3}
inline constexpr EFI_GUID BootStateGuid =
    FW_GUID(0x60B5E939, 0x0FCF, 0x4227, 0xBA, 0x83, 0x6B, 0xBE, 0xD4, 0x5B, 0xC0, 0xE3);
// "TevoFirstBootOrder". {607005D5-3F75-4B2E-98F0-85BA66797A3E}
inline constexpr EFI_GUID FirstBootOrderGuid =
    FW_GUID(0x607005D5, 0x3F75, 0x4B2E, 0x98, 0xF0, 0x85, 0xBA, 0x66, 0x79, 0x7A, 0x3E);

inline constexpr const CHAR16 *kLastBootName = u"LastBoot";
inline constexpr const CHAR16 *kFastBootOptionName = u"FastBootOption";
inline constexpr const CHAR16 *kLastBootFailedName = u"LastBootFailed";
inline constexpr const CHAR16 *kBbsPopupCalledName = u"BbsPopupCalled";
inline constexpr const CHAR16 *kBootStateName = u"BootState";
inline constexpr const CHAR16 *kFirstBootOrderName = u"TevoFirstBootOrder";
inline constexpr const CHAR16 *kSetupName = kSetupVariableName;
inline constexpr const CHAR16 *kBootNextName = u"BootNext";
inline constexpr const CHAR16 *kOsIndicationsName = u"OsIndications";

inline constexpr UINT32 kBootRecordAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
inline constexpr UINT32 kBootStateAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
inline constexpr UINT32 kBootNextAttributes = kBootRecordAttributes;

// "BbsPopupCalled" holds this while the user picked the boot device from the platform's menu.
inline constexpr UINT32 kBootMenuChoiceMarker = 0x55AA55AA;
// "OsIndications" bit asking for capsules delivered as files.
inline constexpr UINT64 kOsIndicationFileCapsuleDelivery = 0x4;
