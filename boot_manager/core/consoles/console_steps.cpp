/*
 * Gives the console part of the boot phase its steps as functions without parameters or results.
 * Each forwards to the code that does the work and supplies the variable name, ready GUID or
 * progress code; the state shared by the connection steps is defined here as well.
 */
#include "boot_manager/core/consoles/console_steps.h"

#include "boot_manager/core/consoles/connect_device_path.h"
#include "boot_manager/core/consoles/console_state.h"
#include "boot_manager/core/consoles/console_variables.h"
#include "boot_manager/core/consoles/display_controllers.h"
#include "boot_manager/core/consoles/lpc_devices.h"
#include "boot_manager/core/handoff/signals.h"
#include "firmware_support/uefi/protocols/console_ready.h"

ConsoleState gConsoles = {};

void ConnectRootBridgesEarly() {
  ConnectEveryRootBridge();
}

void ConnectRootBridges() {
  ConnectEveryRootBridge();
}

void ReportLocalConsoleInit() {
  ReportProgress(kProgressLocalConsole);
}

void ConnectDisplayControllers() {
  ConnectDisplaysInPriorityOrder();
}

void ConnectConOut() {
  ConnectConsoleVariable(u"ConOut");
}

// Depends on the device variable, not on "ConOut", whose stored value may name devices that are
// absent in this boot.
void PublishConOutReady() {
  PublishReadyMarker(u"ConOutDev", &ConOutReadyGuid);
}

void ReportKeyboardInit() {
  ReportProgress(kProgressKeyboard);
}

void ConnectPs2Keyboard() {
  ConnectLpcBridgesAndKeyboard();
}

void ConnectConIn() {
  ConnectConsoleVariable(u"ConIn");
}

void PublishConInReady() {
  PublishReadyMarker(u"ConInDev", &ConInReadyGuid);
}

void SyncConsoleVariables() {
  SyncConsoleVariablesWithDevices();
}
