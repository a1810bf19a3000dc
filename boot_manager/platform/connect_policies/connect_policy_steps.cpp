/*
 * Thin step functions that the boot flow can call without arguments, each handing over to the
 * module that does the work. The two snapshot steps fill separate fields of gConnectPolicies, and
 * the signal steps differ only in the protocol GUID they pass on. Only the USB step has logic of
 * its own: it looks the controllers up by PCI class and connects each in turn.
 */
#include "boot_manager/platform/connect_policies/connect_policy_steps.h"

#include "boot_manager/core/consoles/pci_handles.h"
#include "boot_manager/core/handoff/signals.h"
#include "boot_manager/platform/connect_policies/handle_snapshots.h"
#include "boot_manager/platform/connect_policies/hd_audio.h"
#include "boot_manager/platform/connect_policies/raid_blocking.h"
#include "boot_manager/platform/connect_policies/vendor_devices.h"
#include "firmware_support/pool.h"
#include "firmware_support/services.h"
#include "firmware_support/uefi/protocols/dxe_signals.h"

namespace {

inline constexpr UINT8 kSerialBusClass = 0x0C;
inline constexpr UINT8 kUsbSubClass = 0x03;

}  // namespace

void SnapshotAllHandles() {
  TakeAllHandlesSnapshot(&gConnectPolicies.AllHandlesSnapshot);
}

void SnapshotEarlyHandles() {
  TakeAllHandlesSnapshot(&gConnectPolicies.EarlyHandleSnapshot);
}

void ConnectIntelHdAudio() {
  ConnectHdAudioControllers();
}

void ConnectVendorHardwareDevices() {
  ConnectVendorDevices();
}

void ConnectUsbHostControllers() {
  UINTN count = 0;
  EFI_HANDLE *controllers = NULL;
  if (EFI_ERROR(PciHandlesByClass(kSerialBusClass, kUsbSubClass, &count, &controllers))) return;
  // The result of each connect is ignored, so a controller that fails to start does not keep the
  // remaining ones from being connected.
  for (UINTN i = 0; i < count; ++i)
    gServices.BootServices->ConnectController(controllers[i], NULL, NULL, TRUE);
  // Frees only the array of handles; the controllers themselves stay connected.
  PoolFree(controllers);
}

void ApplyRaidDriverBlocking() {
  ReleaseAndReconnectRaidControllers();
}

void SignalBeforeBootOrderSave() {
  SignalProtocol(&BeforeBootOrderSaveSignalProtocolGuid);
}

void SignalBeforeBoot() {
  SignalProtocol(&BeforeBootSignalProtocolGuid);
}
