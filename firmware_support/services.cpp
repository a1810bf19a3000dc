#include "firmware_support/services.h"

#include "firmware_support/tables.h"

// Constant-initialized: no constructor runs before the driver entry sets it up.
FirmwareServices gServices = {NULL, NULL, NULL, NULL, NULL, NULL};

// Field by field: a whole-structure assignment may become a memcpy/memset call, and this runs
// before anything else in the driver.
void InitializeFirmwareServices(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gServices.ImageHandle = ImageHandle;
  gServices.SystemTable = SystemTable;
  gServices.BootServices = SystemTable != NULL ? SystemTable->BootServices : NULL;
  gServices.RuntimeServices = SystemTable != NULL ? SystemTable->RuntimeServices : NULL;
  gServices.DxeServices = NULL;
  gServices.HobList = NULL;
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
