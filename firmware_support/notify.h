// Protocol installation notifications.
#pragma once

#include "firmware_support/uefi/system_table.h"

// A notify-signal event at TPL_CALLBACK registered for installations of ProtocolGuid. The
// image security driver's copy signals it once at creation, so that instances installed
// before the registration are seen too; the boot manager's copy does not. NULL on failure.
EFI_EVENT NotifyOnProtocol(const EFI_GUID *ProtocolGuid, EFI_EVENT_NOTIFY NotifyFunction,
                           void **Registration);
