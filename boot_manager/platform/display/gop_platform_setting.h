// Keeping "Setup" and the platform's GOP data in step with the GOP platform protocol once it
// appears.
#pragma once

#include "firmware_support/uefi/system_table.h"

// Registers ApplyGopPlatformSetting for installations of the GOP platform protocol; the status
// of creating and registering the event.
EFI_STATUS StartGopPlatformWatch();

// The notification: bounds the "Setup" level by the platform's maximum and brings the platform
// to it. The event is closed once the setting is applied (or cannot be), and left open when the
// protocol, the platform data write or the "Setup" read fails, so that a later installation
// tries again. Runs at TPL_CALLBACK: it uses the variable services.
void EFIAPI ApplyGopPlatformSetting(EFI_EVENT Event, void *Context);
