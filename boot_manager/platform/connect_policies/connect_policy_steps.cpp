#include "boot_manager/platform/connect_policies/connect_policy_steps.h"

#include "boot_manager/core/handoff/signals.h"
#include "firmware_support/uefi/protocols/dxe_signals.h"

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

void SignalBeforeBootOrderSave() {
  SignalProtocol(&BeforeBootOrderSaveSignalProtocolGuid);
}

void SignalBeforeBoot() {
  SignalProtocol(&BeforeBootSignalProtocolGuid);
}
