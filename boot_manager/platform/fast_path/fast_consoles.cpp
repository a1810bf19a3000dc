/*
 * Connects the consoles and input devices that the fast-boot policy selects. ConnectFastConsoles
 * brings up video and publishes the output marker first, then handles USB, PS/2, vendor and serial
 * devices and publishes the input marker. Video and vendor devices go through small hook tables,
 * and serial ports are searched for both as PCI controllers and behind SIO handles. Results of the
 * single connections are not passed on, so a device that fails to connect does not end the fast
 * path.
 */
#include "boot_manager/platform/fast_path/fast_consoles.h"

#include "boot_manager/core/consoles/connect_device_path.h"
#include "boot_manager/core/consoles/console_steps.h"
#include "boot_manager/core/consoles/console_variables.h"
#include "boot_manager/core/consoles/pci_handles.h"
#include "boot_manager/core/handoff/signals.h"
#include "boot_manager/platform/boot_records/boot_records_state.h"
#include "boot_manager/platform/connect_policies/connect_policy_steps.h"
#include "boot_manager/platform/fast_path/limited_usb.h"
#include "firmware_support/device_path_util.h"
#include "firmware_support/memory.h"
#include "firmware_support/pool.h"
#include "firmware_support/services.h"
#include "firmware_support/uefi/protocols/console_ready.h"

namespace {

// {215FDD18-BD50-4FEB-890B-58CA0B4739E9}
constexpr EFI_GUID kSioProtocolGuid =
    FW_GUID(0x215FDD18, 0xBD50, 0x4FEB, 0x89, 0x0B, 0x58, 0xCA, 0x0B, 0x47, 0x39, 0xE9);

constexpr UINT8 kCommunicationClass = 0x07;
constexpr UINT8 kSerialSubclass = 0x00;

using FastBootHook = void (*)();
// WalkHooks has no count to go by, so each hook table must end with NULL.
const FastBootHook VideoHooks[] = {ConnectVideoForFastBoot, NULL};
const FastBootHook VendorDeviceHooks[] = {ConnectVendorHardwareDevices, NULL};

void WalkHooks(const FastBootHook *Hooks) {
  for (const FastBootHook *hook = Hooks; *hook != NULL; ++hook) (*hook)();
}

// Gives NULL when the handle has no device path; callers must allow for that.
EFI_DEVICE_PATH_PROTOCOL *DevicePathOf(EFI_HANDLE Handle) {
  void *path = NULL;
  if (EFI_ERROR(gServices.BootServices->HandleProtocol(Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &path)))
    return NULL;
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(path);
}

// The ACPI node of a well-formed path whose HID names a serial port; NULL when there is none.
const EFI_DEVICE_PATH_PROTOCOL *SerialPortNode(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  // The check comes before the walk because a node with a bad length could send the loop astray or
  // keep it from ending.
  if (Path == NULL || !IsDevicePathWellFormed(Path)) return NULL;
  for (const EFI_DEVICE_PATH_PROTOCOL *node = Path; !IsDevicePathEnd(node); node = NextDevicePathNode(node)) {
    // The HID is the 4 bytes after the 4-byte node header, so a node shorter than 8 bytes is
    // passed over rather than read beyond its end.
    if (node->Type != ACPI_DEVICE_PATH || DevicePathNodeLength(node) < sizeof(EFI_DEVICE_PATH_PROTOCOL) + 4)
      continue;
    if (ReadUnaligned32(reinterpret_cast<const UINT8 *>(node) + sizeof(EFI_DEVICE_PATH_PROTOCOL)) ==
        kSerialPortAcpiHid)
      return node;
  }
  // A match returns a pointer into the caller's path, so what the caller then connects begins at
  // the ACPI node and not at the path's start.
  return NULL;
}

void ConnectSerialConsoles() {
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  UINTN count = 0;
  EFI_HANDLE *handles = NULL;
  if (!EFI_ERROR(PciHandlesByClass(kCommunicationClass, kSerialSubclass, &count, &handles))) {
    for (UINTN i = 0; i < count; ++i) {
      EFI_DEVICE_PATH_PROTOCOL *path = DevicePathOf(handles[i]);
      if (path == NULL) continue;
      bs->ConnectController(handles[i], NULL, NULL, TRUE);
      ConnectDevicePath(path);
    }
    PoolFree(handles);
  }
  // Both variables still describe the list just freed, so they are cleared before the second
  // search.
  count = 0;
  handles = NULL;
  if (EFI_ERROR(bs->LocateHandleBuffer(ByProtocol, &kSioProtocolGuid, NULL, &count, &handles))) return;
  for (UINTN i = 0; i < count; ++i) {
    const EFI_DEVICE_PATH_PROTOCOL *serial = SerialPortNode(DevicePathOf(handles[i]));
    if (serial == NULL) continue;
    bs->ConnectController(handles[i], NULL, NULL, TRUE);
    ConnectDevicePath(serial);
  }
  PoolFree(handles);
}

}  // namespace

void ConnectVideoForFastBoot() {
  const FastBootPolicy *policy = gBootRecords.Policy;
  if (policy->ConnectVideo != 0 || policy->BootIsUefi == kFastBootRecordIsUefi) ConnectDisplayControllers();
}

EFI_STATUS ConnectFastConsoles() {
  const FastBootPolicy *policy = gBootRecords.Policy;
  ReportProgress(kProgressLocalConsole);
  WalkHooks(VideoHooks);
  PublishConOutReady();
  ReportProgress(kProgressKeyboard);
  // The port table is swapped before the host controllers are connected, so they come up with the
  // policy's table in force. If the swap fails, they are still connected with the stack's own
  // table.
  if (policy->UsbMode == kFastBootUsbModeLimited) ReplaceUsbPortTable();
  if (policy->UsbMode != 0) ConnectUsbHostControllers();
  if (policy->EnablePs2Keyboard != 0) ConnectPs2Keyboard();
  if (policy->EnableVendorDevices != 0) WalkHooks(VendorDeviceHooks);
  if (policy->EnableSerialConsole != 0) ConnectSerialConsoles();
  // Published whatever was connected above, even when the policy enables no input device.
  PublishConInReady();
  return EFI_SUCCESS;
}
