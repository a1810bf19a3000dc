/*
 * Runs the USB host controller preparation in its fixed order and holds the state its steps share.
 * The inventory comes first because the record steps depend on what it finds; the event group is
 * signalled once the records are done, and a final request to the stack may follow.
 */
#include "boot_manager/platform/usb/usb_prep_steps.h"

#include "boot_manager/core/handoff/signals.h"
#include "boot_manager/platform/usb/ehci_preparation.h"
#include "boot_manager/platform/usb/hc_inventory.h"
#include "boot_manager/platform/usb/usb_prep_state.h"
#include "boot_manager/platform/usb/xhci_preparation.h"
#include "firmware_support/memory.h"
#include "firmware_support/services.h"

UsbPrepState gUsbPrep = {};

// Zero would be EfiReservedMemoryType, so the pool type is set after the clearing.
void ResetUsbPrepState() {
  ZeroBytes(&gUsbPrep, sizeof gUsbPrep);
  gUsbPrep.HcPoolType = EfiRuntimeServicesData;
}

namespace {

// The request that tells the stack its controllers are prepared; only with a table to carry it.
void SendFinalRequest() {
  UsbGlobalData *global = gUsbPrep.GlobalData;
  UsbHcTable *table = global->HcTable;
  if (table == NULL || table->StackReady0 == 0 || table->StackReady1 == 0 || global->RequestEnabled == 0)
    return;
  void *iface = NULL;
  if (EFI_ERROR(gServices.BootServices->LocateProtocol(&UsbRequestServiceGuid, NULL, &iface)) ||
      iface == NULL)
    return;
  // The table's own memory becomes the request block, so its first bytes are overwritten here; the
  // ready fields have to be tested before this.
  auto *block = reinterpret_cast<UINT8 *>(table);
  ZeroBytes(block, kUsbRequestBlockSize);
  block[0] = kUsbRequestCode;
  block[3] = kUsbRequestSubCode;
  UINT8 value = global->RequestValue;
  UINT8 one = 1;
  auto *service = static_cast<UsbRequestService *>(iface);
  service->Request(service, &value, &one, 0, 0);
}

}  // namespace

void PrepareXhciControllers() {
  // Only handles and counts are cleared, so a repeated run does not append to old entries;
  // HcPoolType keeps its value.
  ZeroBytes(gUsbPrep.XhciHandles, sizeof gUsbPrep.XhciHandles);
  ZeroBytes(gUsbPrep.EhciHandles, sizeof gUsbPrep.EhciHandles);
  gUsbPrep.XhciFound = 0;
  gUsbPrep.EhciFound = 0;
  TakeUsbHostControllerInventory();
  PrepareXhciRecords();
  PrepareEhciRecords();
  SignalEventGroup(&UsbHostControllersPreparedGroupGuid);
  UsbGlobalData *global = gUsbPrep.GlobalData;
  // The NULL test also covers SendFinalRequest, which uses GlobalData unchecked.
  if (global != NULL && global->ControllerMemoryMode != 0 &&
      (global->MemoryOptions & kUsbMemoryBootServicesOnly) == 0)
    SendFinalRequest();
}
