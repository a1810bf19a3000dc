#include "firmware_support/services.h"

#include "firmware_support/tables.h"

// Constant-initialized: no constructor runs before the driver entry sets it up.
FirmwareServices gServices = {};

void InitializeFirmwareServices(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gServices = {};
  gServices.ImageHandle = ImageHandle;
  gServices.SystemTable = SystemTable;
  if (SystemTable == NULL) return;
  gServices.BootServices = SystemTable->BootServices;
  gServices.RuntimeServices = SystemTable->RuntimeServices;
  GetDxeServices();
}

EFI_DXE_SERVICES *GetDxeServices() {
  if (gServices.DxeServices == NULL) {
    void *table = NULL;
    if (!EFI_ERROR(FindConfigurationTable(&EFI_DXE_SERVICES_TABLE_GUID, &table))) {
      gServices.DxeServices = static_cast<EFI_DXE_SERVICES *>(table);
    }
  }
  return gServices.DxeServices;
}

const void *GetHobList() {
  if (gServices.HobList == NULL) {
    void *table = NULL;
    if (!EFI_ERROR(FindConfigurationTable(&EFI_HOB_LIST_GUID, &table))) gServices.HobList = table;
  }
  return gServices.HobList;
}
