// ImageLoadPolicyProtocol: the verdicts the image security driver asks for before an image is
// loaded or a controller connected. Per-device-path verdicts take precedence over the two
// class verdicts (network controllers, PCI option ROMs that are not embedded).
#pragma once

#include "boot_manager/core/boot_manager_protocols.h"

struct DevicePolicyEntry {
  DevicePolicyEntry *Forward;
  DevicePolicyEntry *Back;
  UINT32 Verdict;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;  // pool copy
  UINTN DevicePathSize;
};

struct ImageLoadPolicyState {
  UINT32 NetworkPolicy;
  UINT32 OptionRomPolicy;
  // Sentinel of the doubly linked DevicePolicyList; its links point to itself when empty.
  DevicePolicyEntry DevicePolicyList;
};

extern ImageLoadPolicyState gImageLoadPolicy;
extern ImageLoadPolicyProtocol gImageLoadPolicyProtocol;

// An empty list and both class verdicts 0. Entries of an earlier run are forgotten, not freed:
// their pool belonged to that run's platform.
void ResetImageLoadPolicy();

EFI_STATUS EFIAPI QueryImage(ImageLoadPolicyProtocol *This, const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                             UINT32 *Verdict);
EFI_STATUS EFIAPI SetDevicePolicy(ImageLoadPolicyProtocol *This, const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                  UINT32 Verdict);
EFI_STATUS EFIAPI SetClassPolicy(ImageLoadPolicyProtocol *This, const EFI_GUID *Class, UINT32 Verdict);
