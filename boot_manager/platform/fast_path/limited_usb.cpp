/*
 * Swaps the USB stack's port table for the policy's and later puts the old one back.
 * ReplaceUsbPortTable saves the settings byte and the current table before installing the new one,
 * and gFastPath holds what RestoreUsbAfterFastBoot needs. Byte and table are restored
 * independently, since either may have been saved without the other.
 */
#include "boot_manager/platform/fast_path/limited_usb.h"

#include "boot_manager/core/consoles/pci_handles.h"
#include "boot_manager/platform/boot_records/boot_records_state.h"
#include "boot_manager/platform/fast_path/fast_path_state.h"
#include "boot_manager/platform/fast_path/fast_path_undo.h"
#include "boot_manager/platform/fast_path/locate_protocol.h"
#include "firmware_support/memory.h"
#include "firmware_support/pool.h"
#include "firmware_support/services.h"
#include "firmware_support/uefi/protocols/usb_support.h"

namespace {

constexpr UINT8 kSerialBusClass = 0x0C;
constexpr UINT8 kUsbSubclass = 0x03;

void SaveUsbSetting() {
  auto *settings = LocateOrNull<UsbSettingsProtocol>(UsbSettingsProtocolGuid);
  if (settings == NULL || settings->Settings == NULL) return;
  gFastPath.UsbSettings = settings;
  gFastPath.SavedUsbSetting = settings->Settings[kUsbSettingsSavedByteOffset];
}

// The stack's table in a pool block of one entry more than it holds (a zero entry after them);
// NULL when it cannot be read whole.
void *SaveCurrentTable(UsbSupportProtocol *Support, UINT8 *Count) {
  UINT8 count = 0;
  // Called without a buffer first, just to learn the count; TRUE reads the table and FALSE, used
  // further down, writes it.
  if (EFI_ERROR(Support->PortTable(NULL, &count, TRUE))) return NULL;
  // For a count of 3 this makes room for 4 entries, the last staying zero.
  const UINTN bytes = (static_cast<UINTN>(count) + 1) * kUsbPortTableEntrySize;
  void *table = PoolAllocZeroed(bytes);
  if (table == NULL) return NULL;
  UINT8 reported = count;
  // A table that grew between the two calls would not fit: nothing is saved then.
  if (EFI_ERROR(Support->PortTable(table, &reported, TRUE)) || reported > count) {
    PoolFree(table);
    return NULL;
  }
  *Count = reported;
  return table;
}

}  // namespace

void ReplaceUsbPortTable() {
  SaveUsbSetting();
  auto *support = LocateOrNull<UsbSupportProtocol>(UsbSupportProtocolGuid);
  if (support == NULL || support->PortTable == NULL) return;
  UINT8 count = 0;
  void *saved = SaveCurrentTable(support, &count);
  if (saved == NULL) return;
  FastBootPolicy *policy = gBootRecords.Policy;
  // The call takes the count by pointer, so a local copy keeps the policy's own value from being
  // changed.
  UINT8 newCount = policy->UsbPortCount;
  if (EFI_ERROR(support->PortTable(policy->UsbPortTable, &newCount, FALSE))) {
    PoolFree(saved);
    return;
  }
  // From here gFastPath owns the saved block; it is freed only after a restore.
  gFastPath.SavedUsbTable = saved;
  gFastPath.SavedUsbCount = count;
  gFastPath.UsbTableReplaced = TRUE;
}

void RestoreUsbAfterFastBoot() {
  const FastBootPolicy *policy = gBootRecords.Policy;
  if (policy == NULL || policy->UsbMode != kFastBootUsbModeLimited) return;
  if (gFastPath.UsbSettings != NULL) {
    gFastPath.UsbSettings->Settings[kUsbSettingsSavedByteOffset] = gFastPath.SavedUsbSetting;
    // Clearing the pointer keeps a second call from writing the byte again.
    gFastPath.UsbSettings = NULL;
  }
  if (!gFastPath.UsbTableReplaced) return;
  auto *support = LocateOrNull<UsbSupportProtocol>(UsbSupportProtocolGuid);
  if (support == NULL) return;
  UINT8 count = gFastPath.SavedUsbCount;
  // The old table goes back before the controllers are disconnected, so it is already in force
  // when they are next connected.
  support->PortTable(gFastPath.SavedUsbTable, &count, FALSE);
  UINTN handleCount = 0;
  EFI_HANDLE *handles = NULL;
  if (!EFI_ERROR(PciHandlesByClass(kSerialBusClass, kUsbSubclass, &handleCount, &handles))) {
    for (UINTN i = 0; i < handleCount; ++i)
      gServices.BootServices->DisconnectController(handles[i], NULL, NULL);
    PoolFree(handles);
  }
  PoolFree(gFastPath.SavedUsbTable);
  gFastPath.SavedUsbTable = NULL;
  gFastPath.SavedUsbCount = 0;
  // With the flag cleared, a repeated call stops before using the freed table.
  gFastPath.UsbTableReplaced = FALSE;
}
