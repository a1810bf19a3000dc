// EFI_BOOT_MANAGER_POLICY_PROTOCOL: other drivers ask the boot manager for connections, at
// TPL_APPLICATION only.
#pragma once

#include "firmware_support/uefi/protocols/boot_manager_policy.h"

inline constexpr UINT64 kBootManagerPolicyRevision = 0x10001;

extern EFI_BOOT_MANAGER_POLICY_PROTOCOL gBootManagerPolicyProtocol;

EFI_STATUS EFIAPI PolicyConnectDevicePath(EFI_BOOT_MANAGER_POLICY_PROTOCOL *This,
                                          EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN Recursive);
EFI_STATUS EFIAPI PolicyConnectDeviceClass(EFI_BOOT_MANAGER_POLICY_PROTOCOL *This, EFI_GUID *Class);

// Installs the static instance on a new handle.
void InstallBootManagerPolicy();
