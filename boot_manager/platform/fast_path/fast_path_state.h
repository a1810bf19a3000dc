// What the fast path keeps while it runs and for the rest of the boot.
#pragma once

#include "boot_manager/platform/fast_path/fast_path_table.h"
#include "firmware_support/uefi/protocols/fast_boot_service.h"
#include "firmware_support/uefi/protocols/usb_settings.h"
#include "firmware_support/uefi/system_table.h"

// "PchSetup" as the selective connect reads it.
inline constexpr UINTN kPchSetupSize = 2063;
// Root ports live at bus 0, device 1: at most its eight functions are recorded.
inline constexpr UINTN kMaxRootPortBusRanges = 8;

struct RootPortBusRange {
  UINT8 Primary;
  UINT8 Secondary;
  UINT8 Subordinate;
};

struct FastPathState {
  // The platform's fast-boot service, located when the fast path starts; NULL before.
  FastBootServiceProtocol *FastBootService;
  // The driver's string package was registered by the fast path (and is its to remove).
  BOOLEAN StringsRegistered;
  UINT8 PchSetupBuffer[kPchSetupSize];
  RootPortBusRange RootPortBusRanges[kMaxRootPortBusRanges];
  UINTN RootPortBusRangeCount;
  // The limited-USB set-up: the settings found and the byte saved from them, and the port table
  // that was in force before the policy's was installed (exactly SavedUsbCount entries).
  UsbSettingsProtocol *UsbSettings;
  UINT8 SavedUsbSetting;
  BOOLEAN UsbTableReplaced;
  void *SavedUsbTable;
  UINT8 SavedUsbCount;
  // The image the direct boot loaded.
  EFI_HANDLE StartedImage;
  // The recorded image was started by the fast path itself (reported to the boot engine);
  // cleared when the boot records are dropped.
  BOOLEAN DirectBootStarted;
  // For reports: the table's entries that ran, in order, and how the table ended.
  FastPathRun Run;
};

extern FastPathState gFastPath;
