/*
 * Connects the handles of the trusted device class recursively, provided the PCD turns the support
 * on; a failed search ends the work quietly, and a failed connect does not stop the loop.
 */
#include "boot_manager/platform/display/trusted_devices.h"

#include "boot_manager/platform/display/display_guids.h"
#include "boot_manager/platform/display/platform_pcd.h"
#include "firmware_support/pool.h"
#include "firmware_support/services.h"

void ConnectTrustedDeviceHandles() {
  if (!PlatformPcdIsTrue(kPcdTrustedDeviceSupport)) return;
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  UINTN count = 0;
  EFI_HANDLE *devices = NULL;
  if (EFI_ERROR(bs->LocateHandleBuffer(ByProtocol, &TrustedDeviceClassGuid, NULL, &count, &devices))) return;
  for (UINTN i = 0; i < count; ++i) {
    // A test open only asks whether the protocol is there, so no interface pointer is needed.
    if (EFI_ERROR(bs->OpenProtocol(devices[i], &TrustedDeviceClassGuid, NULL, gServices.ImageHandle, NULL,
                                   EFI_OPEN_PROTOCOL_TEST_PROTOCOL)))
      continue;
    bs->ConnectController(devices[i], NULL, NULL, TRUE);
  }
  PoolFree(devices);
}
