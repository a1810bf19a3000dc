/*
 * Registers the driver's HII strings for the fast path and takes them out again. StringsRegistered
 * records ownership: it is set only when the registration made here yields a handle, and removal
 * depends on it.
 */
#include "boot_manager/platform/fast_path/fast_path_strings.h"

#include "boot_manager/core/boot_devices/boot_device_state.h"
#include "boot_manager/core/boot_devices/string_lookup.h"
#include "boot_manager/platform/fast_path/fast_path_state.h"
#include "boot_manager/platform/fast_path/fast_path_undo.h"
#include "boot_manager/platform/fast_path/locate_protocol.h"

EFI_STATUS RegisterFastPathStrings() {
  if (gBootDevices.HiiStringsHandle != NULL) return EFI_SUCCESS;
  if (!EFI_ERROR(RegisterHiiStrings()) && gBootDevices.HiiStringsHandle != NULL)
    gFastPath.StringsRegistered = TRUE;
  return EFI_SUCCESS;
}

void UnregisterHiiStrings() {
  if (!gFastPath.StringsRegistered) return;
  auto *database = LocateOrNull<EFI_HII_DATABASE_PROTOCOL>(EFI_HII_DATABASE_PROTOCOL_GUID);
  // Handle and flag are kept here, so a later call can still remove the package.
  if (database == NULL) return;
  database->RemovePackageList(database, gBootDevices.HiiStringsHandle);
  gBootDevices.HiiStringsHandle = NULL;
  gFastPath.StringsRegistered = FALSE;
}
