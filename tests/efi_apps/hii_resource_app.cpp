// Finds its own HII package list on its image handle, where the DXE core puts the one from the
// image's resource section, and records where it lies.
#include "firmware_support/services.h"
#include "firmware_support/uefi/protocols/hii.h"
#include "firmware_support/uefi/protocols/loaded_image.h"
#include "tests/efi_apps/test_app_interface.h"

extern "C" EFI_STATUS EFIAPI HiiResourceAppEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  InitializeFirmwareServices(ImageHandle, SystemTable);
  EFI_LOADED_IMAGE_PROTOCOL *loaded = nullptr;
  void *list = nullptr;
  EFI_STATUS status = gServices.BootServices->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                                             reinterpret_cast<void **>(&loaded));
  if (EFI_ERROR(status)) return status;
  status = gServices.BootServices->HandleProtocol(ImageHandle, &EFI_HII_PACKAGE_LIST_PROTOCOL_GUID, &list);
  if (EFI_ERROR(status)) return status;
  UINT64 found[2];
  found[0] =
      static_cast<UINT64>(static_cast<const UINT8 *>(list) - static_cast<const UINT8 *>(loaded->ImageBase));
  found[1] = *reinterpret_cast<const UINT32 *>(static_cast<const UINT8 *>(list) + sizeof(EFI_GUID));
  return gServices.RuntimeServices->SetVariable(kHiiPackageListVariable, &kTestAppVariableGuid,
                                                EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof found, found);
}
