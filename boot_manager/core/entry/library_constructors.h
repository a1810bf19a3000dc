// The boot manager's library set-up, run first by the driver entry: cached service tables, the
// HOB list, the HII protocols and the platform-information copy.
#pragma once

#include "firmware_support/uefi/protocols/hii.h"
#include "firmware_support/uefi/system_table.h"

struct BootManagerLibrary {
  EFI_HII_STRING_PROTOCOL *HiiString;
  EFI_HII_DATABASE_PROTOCOL *HiiDatabase;
  EFI_HII_CONFIG_ROUTING_PROTOCOL *HiiConfigRouting;
  EFI_HII_FONT_PROTOCOL *HiiFont;
  EFI_HII_IMAGE_PROTOCOL *HiiImage;

  // Pool copy of the first kPlatformInfoCopySize bytes of PlatformInfoProtocol; NULL until the
  // protocol has been seen.
  UINT8 *PlatformInfo;
  // Created only when PlatformInfoProtocol was absent at entry.
  EFI_EVENT PlatformInfoEvent;
  void *PlatformInfoRegistration;
};

extern BootManagerLibrary gBmLibrary;

// Expects gBmLibrary reset (ResetModuleState).
void RunBootManagerConstructors(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
