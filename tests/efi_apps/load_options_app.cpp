// A boot target for scenarios: records the load options it was started with in a variable and
// returns the status a variable asks for, or stands for an operating system that took over and
// restarted the machine.
#include "firmware_support/services.h"
#include "firmware_support/uefi/protocols/loaded_image.h"
#include "tests/efi_apps/test_app_interface.h"

extern "C" EFI_STATUS EFIAPI LoadOptionsAppEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  InitializeFirmwareServices(ImageHandle, SystemTable);
  EFI_LOADED_IMAGE_PROTOCOL *loaded = nullptr;
  EFI_STATUS status = gServices.BootServices->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                                             reinterpret_cast<void **>(&loaded));
  if (EFI_ERROR(status)) return status;
  status =
      gServices.RuntimeServices->SetVariable(kLoadOptionsSeenVariable, &kTestAppVariableGuid,
                                             EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                                             loaded->LoadOptionsSize, loaded->LoadOptions);
  // Without load options the write deletes what an earlier run left; there may be nothing.
  if (EFI_ERROR(status) && !(loaded->LoadOptionsSize == 0 && status == EFI_NOT_FOUND)) return status;
  UINT8 takeOver = 0;
  UINTN takeOverSize = sizeof takeOver;
  if (gServices.RuntimeServices->GetVariable(kOsTakesOverVariable, &kTestAppVariableGuid, nullptr,
                                             &takeOverSize, &takeOver) != EFI_NOT_FOUND)
    gServices.RuntimeServices->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
  UINT64 requested = EFI_SUCCESS;
  UINTN size = sizeof requested;
  if (gServices.RuntimeServices->GetVariable(kReturnStatusVariable, &kTestAppVariableGuid, nullptr, &size,
                                             &requested) != EFI_SUCCESS)
    requested = EFI_SUCCESS;
  return static_cast<EFI_STATUS>(requested);
}
