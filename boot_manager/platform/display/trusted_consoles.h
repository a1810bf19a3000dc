// Connecting the consoles the platform trusts, before the generic console steps connect the rest.
#pragma once

#include "firmware_support/uefi/device_path.h"
#include "firmware_support/uefi/system_table.h"

// Every trusted instance of "ConIn", then of "ConOut", connected as its kind asks.
void ConnectTrustedConsoles();

// Whether an instance of "ConIn" (Which 0) or "ConOut" (Which 1) is trusted: the provider's path
// when the platform's trusted-console provider is enabled and has one, else the static paths.
BOOLEAN IsTrustedConsole(UINTN Which, const EFI_DEVICE_PATH_PROTOCOL *Instance);

// Connects drivers along Path one handle at a time until the whole path resolves; when no
// progress is made, the DXE dispatcher is run once (at TPL_APPLICATION) and the connect tried
// again. *Last (when not NULL) is the deepest handle reached.
EFI_STATUS ConnectToHandle(const EFI_DEVICE_PATH_PROTOCOL *Path, EFI_HANDLE *Last);
