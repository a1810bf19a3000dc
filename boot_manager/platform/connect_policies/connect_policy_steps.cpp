#include "boot_manager/platform/connect_policies/connect_policy_steps.h"

// Not yet implemented: does nothing so far.
void SnapshotAllHandles() {}

// Not yet implemented: does nothing so far.
void SnapshotEarlyHandles() {}

// Not yet implemented: does nothing so far.
void ConnectIntelHdAudio() {}

// Not yet implemented: does nothing so far.
void ConnectVendorHardwareDevices() {}

// Not yet implemented: does nothing so far.
void ConnectUsbHostControllers() {}

// Not yet implemented: does nothing so far.
void ApplyRaidDriverBlocking() {}

// Not yet implemented: does nothing so far.
void SignalBeforeBootOrderSave() {}

// Not yet implemented: does nothing so far.
void SignalBeforeBoot() {}
