// Component Name and Component Name 2 protocols (UEFI 2.x, "Driver Configuration"): the names a
// driver gives itself and the controllers it manages. Version 1 takes ISO 639-2 codes ("eng"),
// version 2 RFC 4646 ones ("en-US"); both interfaces have the same layout.
#pragma once

#include "firmware_support/uefi/system_table.h"

inline constexpr EFI_GUID EFI_COMPONENT_NAME_PROTOCOL_GUID =
    FW_GUID(0x107A772C, 0xD5E1, 0x11D4, 0x9A, 0x46, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D);
inline constexpr EFI_GUID EFI_COMPONENT_NAME2_PROTOCOL_GUID =
    FW_GUID(0x6A7A5CFF, 0xE8D9, 0x4F70, 0xBA, 0xDA, 0x75, 0xAB, 0x30, 0x25, 0xCE, 0x14);

struct EFI_COMPONENT_NAME2_PROTOCOL {
  EFI_STATUS(EFIAPI *GetDriverName)
  (EFI_COMPONENT_NAME2_PROTOCOL *This, const CHAR8 *Language, CHAR16 **DriverName);
  // ChildHandle NULL: the controller's own name. *ControllerName stays owned by the driver.
  EFI_STATUS(EFIAPI *GetControllerName)
  (EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
   const CHAR8 *Language, CHAR16 **ControllerName);
  const CHAR8 *SupportedLanguages;
};
static_assert(sizeof(EFI_COMPONENT_NAME2_PROTOCOL) == 24);

using EFI_COMPONENT_NAME_PROTOCOL = EFI_COMPONENT_NAME2_PROTOCOL;
