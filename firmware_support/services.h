// The firmware services every driver reaches the platform through, cached at entry.
#pragma once

#include "firmware_support/uefi/dxe_services.h"
#include "firmware_support/uefi/hob.h"
#include "firmware_support/uefi/system_table.h"

// Set up by InitializeFirmwareServices() as the first thing a driver entry does; every other
// piece of firmware code goes through these pointers.
struct FirmwareServices {
  EFI_HANDLE ImageHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_BOOT_SERVICES *BootServices;
  EFI_RUNTIME_SERVICES *RuntimeServices;
  EFI_DXE_SERVICES *DxeServices;  // NULL when the configuration table has no DXE services entry
  const void *HobList;            // NULL until found; looked up again while it is NULL
};

extern FirmwareServices gServices;

// Caches the tables and looks up the DXE services table; the HOB list is found on first use.
// Calling it again starts from a clean state.
void InitializeFirmwareServices(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// The HOB list from the configuration table, found on first use and cached; NULL when absent.
const void *GetHobList();

// The DXE services table, or NULL; looked up again while it is NULL.
EFI_DXE_SERVICES *GetDxeServices();
