// What the USB host controller preparation of step 11 keeps.
//
// Ownership: ControllerArea is pool of HcPoolType handed to the USB stack through its HcTable and
// kept for the rest of the boot, like the controllers' page blocks (the stack's from then on).
// Published holds the interfaces installed on the prepared xHCI handles; they stay installed.
#pragma once

#include "firmware_support/uefi/protocols/usb_global_data.h"
#include "firmware_support/uefi/protocols/usb_hc_table.h"
#include "firmware_support/uefi/protocols/usb_support.h"
#include "firmware_support/uefi/system_table.h"

// Controllers of each kind the preparation takes; more are not seen.
inline constexpr UINTN kMaxUsbHostControllers = 50;

struct UsbPrepState {
  EFI_HANDLE XhciHandles[kMaxUsbHostControllers];
  UINTN XhciFound;
  EFI_HANDLE EhciHandles[kMaxUsbHostControllers];
  UINTN EhciFound;
  EFI_MEMORY_TYPE HcPoolType;  // of the area and the page blocks
  UINT32 ReservedPages;        // platform setting: pages for one shared xHCI allocation, 0 none
  UsbGlobalData *GlobalData;   // the stack's, NULL when there is none
  UsbHcTable *HcTable;
  void *ControllerArea;
  XhciMemoryBlockProtocol Published[kMaxUsbHostControllers];
};

extern UsbPrepState gUsbPrep;

// Cleared, with HcPoolType runtime-services data.
void ResetUsbPrepState();
