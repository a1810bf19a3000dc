/*
 * Brings the driver up in a fixed order: module state is cleared, the constructors run, the BIOS
 * Guard buffer is allocated, the system table gets its vendor and revision, and three protocols go
 * onto one new handle. The reset comes first because it would wipe whatever the later steps store.
 * The status returned is that of the protocol installation, once the table pointers have passed
 * the check.
 */
#include "boot_manager/driver_entry.h"

#include "boot_manager/bds_entry.h"
#include "boot_manager/bios_guard/bios_guard_buffer.h"
#include "boot_manager/core/entry/boot_manager_state.h"
#include "boot_manager/core/entry/boot_performance_stamp.h"
#include "boot_manager/core/entry/library_constructors.h"
#include "boot_manager/core/entry/memory_baseline.h"
#include "boot_manager/core/image_load_policy/image_load_policy.h"
#include "boot_manager/core/memory_and_capsules/legacy_reset_request.h"
#include "boot_manager/module_state.h"
#include "firmware_support/memory.h"
#include "firmware_support/pool.h"
#include "firmware_support/services.h"
#include "firmware_support/tables.h"

namespace {

// The vendor text lives in runtime pool so that it outlasts boot services with the system table.
void PublishFirmwareIdentity(EFI_SYSTEM_TABLE *SystemTable) {
  // The count stops at the terminator or at 200 characters; the present text has 19, so (19 + 1) *
  // 2 = 40 bytes are allocated.
  UINTN chars = 0;
  while (chars < kFirmwareVendorMaxChars && kFirmwareVendor[chars] != 0) ++chars;
  auto *vendor = static_cast<CHAR16 *>(PoolAllocOfType(EfiRuntimeServicesData, (chars + 1) * sizeof(CHAR16)));
  // Without memory the old vendor pointer stays and only the revision changes.
  if (vendor != NULL) {
    CopyMem(vendor, kFirmwareVendor, chars * sizeof(CHAR16));
    vendor[chars] = 0;
    SystemTable->FirmwareVendor = vendor;
  }
  SystemTable->FirmwareRevision = kFirmwareRevision;
}

}  // namespace

EFI_STATUS BootManagerDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  if (SystemTable == NULL || SystemTable->BootServices == NULL || SystemTable->RuntimeServices == NULL)
    return EFI_INVALID_PARAMETER;
  ResetModuleState();
  RunBootManagerConstructors(ImageHandle, SystemTable);
  AllocateBiosGuardUpdateBuffer();

  // Must come before the resealing, since both fields it writes lie under the header's CRC.
  PublishFirmwareIdentity(SystemTable);
  // Loaders and operating systems may check every table header's CRC.
  ResealTableHeader(SystemTable->BootServices, &SystemTable->Hdr);

  // A NULL handle asks the boot services to create a new one.
  EFI_HANDLE handle = NULL;
  EFI_STATUS status = gServices.BootServices->InstallMultipleProtocolInterfaces(
      &handle, &EFI_BDS_ARCH_PROTOCOL_GUID, &gBdsArchProtocol, &ImageLoadPolicyProtocolGuid,
      &gImageLoadPolicyProtocol, &LegacyResetRequestProtocolGuid, &gLegacyResetRequestProtocol,
      static_cast<void *>(NULL));

  gBootManager.BaselineBsDataPages = CountBootServicesDataPages();

  // An image whose entry point returns an error is unloaded, so the event must not outlive this
  // call.
  if (EFI_ERROR(status) && gBmLibrary.PlatformInfoEvent != NULL) {
    gServices.BootServices->CloseEvent(gBmLibrary.PlatformInfoEvent);
    gBmLibrary.PlatformInfoEvent = NULL;
  }
  return status;
}
