#include "image_security/driver_entry.h"

#include "firmware_support/services.h"

EFI_STATUS ImageSecurityDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  InitializeFirmwareServices(ImageHandle, SystemTable);
  return EFI_SUCCESS;
}
