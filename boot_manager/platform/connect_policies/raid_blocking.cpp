/*
 * Finds the PCI RAID controllers and, if a platform variable asks for it, closes the driver opens
 * of their device paths and connects them again. The controller list is fetched before the
 * variable is read, so it is freed whether or not blocking was requested.
 */
#include "boot_manager/platform/connect_policies/raid_blocking.h"

#include "boot_manager/core/boot_manager_guids.h"
#include "boot_manager/core/consoles/pci_handles.h"
#include "firmware_support/pool.h"
#include "firmware_support/services.h"

namespace {

inline constexpr UINT8 kMassStorageClass = 0x01;
inline constexpr UINT8 kRaidSubClass = 0x04;

BOOLEAN RaidBlockingRequested() {
  UINT8 status = 0;
  UINTN size = sizeof status;
  EFI_STATUS read = gServices.RuntimeServices->GetVariable(u"RaidDriverBlockingStatus", &VendorGlobalGuid,
                                                           NULL, &size, &status);
  // A missing variable counts as no request. So does one larger than a byte, because the read then
  // fails with EFI_BUFFER_TOO_SMALL.
  return !EFI_ERROR(read) && status != 0;
}

void ReleaseDeviceDriverOpens(EFI_HANDLE Controller) {
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *entries = NULL;
  UINTN count = 0;
  if (EFI_ERROR(bs->OpenProtocolInformation(Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, &entries, &count)))
    return;
  // The entries are a snapshot, so closing opens inside the loop does not disturb the walk.
  for (UINTN i = 0; i < count; ++i) {
    if (entries[i].Attributes != EFI_OPEN_PROTOCOL_BY_DRIVER) continue;
    bs->CloseProtocol(Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, entries[i].AgentHandle,
                      entries[i].ControllerHandle);
  }
  if (entries != NULL) PoolFree(entries);
}

}  // namespace

void ReleaseAndReconnectRaidControllers() {
  UINTN count = 0;
  EFI_HANDLE *raid = NULL;
  if (EFI_ERROR(PciHandlesByClass(kMassStorageClass, kRaidSubClass, &count, &raid))) return;
  if (RaidBlockingRequested()) {
    // With 300 controllers found, the first 255 are handled and the other 45 keep their drivers.
    const UINTN bounded = count < kMaxRaidControllers ? count : kMaxRaidControllers;
    for (UINTN i = 0; i < bounded; ++i) {
      ReleaseDeviceDriverOpens(raid[i]);
      gServices.BootServices->ConnectController(raid[i], NULL, NULL, TRUE);
    }
  }
  PoolFree(raid);
}
