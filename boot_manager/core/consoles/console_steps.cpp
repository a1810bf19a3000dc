#include "boot_manager/core/consoles/console_steps.h"

// Not yet implemented: does nothing so far.
void ConnectRootBridgesEarly() {}

// Not yet implemented: does nothing so far.
void ConnectRootBridges() {}

// Not yet implemented: does nothing so far.
void ReportLocalConsoleInit() {}

// Not yet implemented: does nothing so far.
void ConnectDisplayControllers() {}

// Not yet implemented: does nothing so far.
void ConnectConOut() {}

// Not yet implemented: does nothing so far.
void PublishConOutReady() {}

// Not yet implemented: does nothing so far.
void ReportKeyboardInit() {}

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
