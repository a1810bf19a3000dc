#include "boot_manager/core/handoff/handoff_steps.h"

// Not yet implemented: does nothing so far.
void ReleaseTaggedReservedMemory() {}

// Not yet implemented: does nothing so far.
void SignalVariablesReady() {}

// Not yet implemented: does nothing so far.
void SignalEndOfDxe() {}

// Not yet implemented: does nothing so far.
void LoadDeferredImages() {}

// Not yet implemented: does nothing so far.
void ProcessDriverOrder() {}

// Not yet implemented: does nothing so far.
void ProcessSysPrepOrder() {}

// Not yet implemented: does nothing so far.
void SignalAfterConnect() {}

// Not yet implemented: does nothing so far.
void DispatchPendingDrivers() {}

// Not yet implemented: does nothing so far.
void InvokeBeforeBootHook() {}

// Not yet implemented: does nothing so far.
void EnterBootFlow() {}
