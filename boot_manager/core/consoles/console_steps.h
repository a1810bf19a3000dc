// Steps that connect root bridges, consoles and devices and publish the console variables.
#pragma once

// Connects every PCI root bridge, non-recursively.
void ConnectRootBridgesEarly();

// Connects every PCI root bridge again, non-recursively.
void ConnectRootBridges();

// Reports progress code 0x01030000.
void ReportLocalConsoleInit();

// Connects the PCI display controllers in the platform's priority order.
void ConnectDisplayControllers();

// Connects the device paths in "ConOut".
void ConnectConOut();

// Installs ConOutReadyGuid once "ConOutDev" exists.
void PublishConOutReady();

// Reports progress code 0x01010000.
void ReportKeyboardInit();

// Connects the ISA/LPC bridges and a PS/2 keyboard (PNP0303) behind them.
void ConnectPs2Keyboard();

// Connects the device paths in "ConIn".
void ConnectConIn();

// Installs ConInReadyGuid once "ConInDev" exists.
void PublishConInReady();

// Recursively connects every handle of AllHandlesAtEntry, then releases a floppy controller that has no
// drive.
void ConnectAllHandles();

// Publishes both console-ready GUIDs and copies "ConOutDev"/"ConInDev" into "ConOut"/"ConIn", and the
// error-output pair.
void SyncConsoleVariables();
