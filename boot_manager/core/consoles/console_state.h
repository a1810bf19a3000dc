// What the connection steps keep between calls.
#pragma once

#include "firmware_support/uefi/device_path.h"

struct ConsoleState {
  // The last ISA/LPC bridge the PS/2 keyboard step connected, NULL until then; its path is the
  // bridge's own device-path instance, owned by its protocol, never freed here.
  EFI_HANDLE LpcBridgeHandle;
  const EFI_DEVICE_PATH_PROTOCOL *LpcBridgePath;
};

extern ConsoleState gConsoles;
