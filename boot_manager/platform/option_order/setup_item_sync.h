// One user setting lives in the platform's setup-item variable but is read from "Setup": it is
// copied over now and whenever the setup-item provider is installed (and so may have changed
// it).
#pragma once

#include "boot_manager/core/variables/setup_variable.h"

#include "firmware_support/uefi/system_table.h"

// {D763220A-8214-4F10-8658-DE40EF1769E1}
inline constexpr EFI_GUID TevoSetupItemVariableGuid =
    FW_GUID(0xD763220A, 0x8214, 0x4F10, 0x86, 0x58, 0xDE, 0x40, 0xEF, 0x17, 0x69, 0xE1);
// The provider of the setup-item variable; only its installation is watched.
// {BC5B5AAF-5AA6-4CE6-9BC8-807E3816080D}
inline constexpr EFI_GUID SetupItemProviderProtocolGuid =
    FW_GUID(0xBC5B5AAF, 0x5AA6, 0x4CE6, 0x9B, 0xC8, 0x80, 0x7E, 0x38, 0x16, 0x08, 0x0D);

inline constexpr const CHAR16 *kTevoSetupItemVariableName = u"TevoSetupItemVariable";

// The item: a byte of the setup-item variable, stored zero-extended as a UINT32 of "Setup".
inline constexpr UINTN kSetupItemOffset = 19;
inline constexpr UINTN kSetupItemTargetOffset = 3228;
// The sizes the two variables have on this platform.
inline constexpr UINTN kTevoSetupItemVariableSize = 234;

struct SetupItemSyncState {
  EFI_EVENT ProviderEvent;
  void *ProviderRegistration;
};

extern SetupItemSyncState gSetupItemSync;

// The copy: both variables read (as large as they are), the item copied when both hold it,
// "Setup" written back with the attributes and size read. Nothing when a read fails or a
// variable is too short for its offset.
void CopySetupItem();

// Watches installations of the provider (at TPL_CALLBACK, where variable services may be used)
// and copies the item once now.
void WatchSetupItemProvider();

void ResetSetupItemSyncState();
