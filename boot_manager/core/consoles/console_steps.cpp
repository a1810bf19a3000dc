#include "boot_manager/core/consoles/console_steps.h"

#include "boot_manager/core/handoff/signals.h"

// Not yet implemented: does nothing so far.
void ConnectRootBridgesEarly() {}

// Not yet implemented: does nothing so far.
void ConnectRootBridges() {}

void ReportLocalConsoleInit() {
  ReportProgress(kProgressLocalConsole);
}

// Not yet implemented: does nothing so far.
void ConnectDisplayControllers() {}

// Not yet implemented: does nothing so far.
void ConnectConOut() {}

// Not yet implemented: does nothing so far.
void PublishConOutReady() {}

void ReportKeyboardInit() {
  ReportProgress(kProgressKeyboard);
}

// Not yet implemented: does nothing so far.
void ConnectPs2Keyboard() {}

// Not yet implemented: does nothing so far.
void ConnectConIn() {}

// Not yet implemented: does nothing so far.
void PublishConInReady() {}

// Not yet implemented: does nothing so far.
void ConnectAllHandles() {}

// Not yet implemented: does nothing so far.
void SyncConsoleVariables() {}
