/*
 * Connects the ISA/LPC bridges and the PS/2 keyboard behind them, and in a later step all handles
 * recorded at entry. The two entry points share gConsoles: ConnectLpcBridgesAndKeyboard stores a
 * bridge handle and its device path, and ConnectAllHandles uses both to look for a floppy
 * controller below that bridge. The bridge step therefore has to run first; while LpcBridgePath is
 * NULL the floppy check is skipped.
 */
#include "boot_manager/core/consoles/lpc_devices.h"

#include "boot_manager/core/consoles/connect_device_path.h"
#include "boot_manager/core/consoles/console_state.h"
#include "boot_manager/core/consoles/console_steps.h"
#include "boot_manager/core/consoles/pci_handles.h"
#include "boot_manager/core/entry/boot_manager_state.h"
#include "firmware_support/device_path_util.h"
#include "firmware_support/pool.h"
#include "firmware_support/services.h"
#include "firmware_support/uefi/protocols/block_io.h"

namespace {

inline constexpr UINT8 kBridgeClass = 0x06;
inline constexpr UINT8 kIsaBridgeSubclass = 0x01;
inline constexpr UINT32 kPs2KeyboardHid = EISA_PNP_ID(0x0303);
// A floppy controller, as the ISA/LPC driver names it: PNP0604, then the older PNP0700.
inline constexpr UINT32 kFloppyControllerHids[] = {EISA_PNP_ID(0x0604), EISA_PNP_ID(0x0700)};

// Bridge path + ACPI(Hid, 0), a pool block; NULL when it cannot be built.
EFI_DEVICE_PATH_PROTOCOL *PathBelowBridge(const EFI_DEVICE_PATH_PROTOCOL *Bridge, UINT32 Hid) {
  // Packed, so that the end node follows the ACPI node without padding: device-path code finds the
  // next node by adding the length to the current address.
  struct {
    ACPI_HID_DEVICE_PATH Device;
    EFI_DEVICE_PATH_PROTOCOL End;
  } __attribute__((packed)) node = {
      {{ACPI_DEVICE_PATH, ACPI_DP, {sizeof(ACPI_HID_DEVICE_PATH), 0}}, Hid, 0},
      {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}},
  };
  return AppendDevicePath(Bridge, &node.Device.Header);
}

const EFI_DEVICE_PATH_PROTOCOL *DevicePathOf(EFI_HANDLE Handle) {
  void *iface = NULL;
  if (EFI_ERROR(gServices.BootServices->HandleProtocol(Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &iface)))
    return NULL;
  return static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(iface);
}

// The first floppy controller found exactly decides; one without a drive is released.
void ReleaseFloppyControllerWithoutDrive() {
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  for (UINT32 hid : kFloppyControllerHids) {
    EFI_DEVICE_PATH_PROTOCOL *path = PathBelowBridge(gConsoles.LpcBridgePath, hid);
    if (path == NULL) continue;
    EFI_DEVICE_PATH_PROTOCOL *remaining = path;
    EFI_HANDLE controller = NULL;
    // LocateDevicePath accepts the deepest handle that matches a prefix and moves remaining past
    // the matched part. Without the end test the bridge itself would pass as the floppy
    // controller.
    const BOOLEAN found =
        !EFI_ERROR(bs->LocateDevicePath(&EFI_DEVICE_PATH_PROTOCOL_GUID, &remaining, &controller)) &&
        IsDevicePathEnd(remaining);
    // remaining points into path, so the block can be freed only after the end test.
    PoolFree(path);
    if (!found) continue;
    void *blockIo = NULL;
    // No block I/O on the controller counts as no drive. Naming the controller as the child
    // removes it alone and leaves the bridge's other children connected.
    if (EFI_ERROR(bs->HandleProtocol(controller, &EFI_BLOCK_IO_PROTOCOL_GUID, &blockIo)))
      bs->DisconnectController(gConsoles.LpcBridgeHandle, NULL, controller);
    return;
  }
}

}  // namespace

void ConnectLpcBridgesAndKeyboard() {
  UINTN count = 0;
  EFI_HANDLE *bridges = NULL;
  if (EFI_ERROR(PciHandlesByClass(kBridgeClass, kIsaBridgeSubclass, &count, &bridges))) return;
  for (UINTN i = 0; i < count; ++i) {
    const EFI_DEVICE_PATH_PROTOCOL *bridgePath = DevicePathOf(bridges[i]);
    if (bridgePath == NULL) continue;
    // Not recursive: this lets the bridge's driver create its child handles before the keyboard
    // path below is connected.
    gServices.BootServices->ConnectController(bridges[i], NULL, NULL, FALSE);
    EFI_DEVICE_PATH_PROTOCOL *keyboard = PathBelowBridge(bridgePath, kPs2KeyboardHid);
    ConnectDevicePath(keyboard);
    PoolFree(keyboard);
    // Overwritten on each pass, so the last bridge with a device path stays. The path belongs to
    // the handle's protocol and is not freed here.
    gConsoles.LpcBridgeHandle = bridges[i];
    gConsoles.LpcBridgePath = bridgePath;
  }
  PoolFree(bridges);
}

void ConnectAllHandles() {
  const HandleSnapshot &all = gBootManager.AllHandlesAtEntry;
  for (UINTN i = 0; i < all.Count; ++i)
    gServices.BootServices->ConnectController(all.Handles[i], NULL, NULL, TRUE);
  // Has to follow the recursive connects: before them a missing block I/O protocol would only mean
  // that no driver had been started yet.
  if (gConsoles.LpcBridgePath != NULL) ReleaseFloppyControllerWithoutDrive();
}
