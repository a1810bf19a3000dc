// The console variables: connecting what "ConOut"/"ConIn" name, the ready markers, and keeping
// the stored values equal to the devices the console drivers found.
#pragma once

#include "firmware_support/uefi/base.h"

// Reads Name (global-variable GUID) and connects it when it holds a valid device path.
void ConnectConsoleVariable(const CHAR16 *Name);

// With Name: nothing while that variable does not exist. Otherwise Marker is installed with a
// NULL interface on the driver's image handle, unless it is installed already.
void PublishReadyMarker(const CHAR16 *Name, const EFI_GUID *Marker);

// Both markers, then "ConOut" <- "ConOutDev", "ConIn" <- "ConInDev", and "ErrOut" from
// "ErrOutDev" (created from "ConOutDev" when missing).
void SyncConsoleVariablesWithDevices();
