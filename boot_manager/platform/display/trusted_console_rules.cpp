/*
 * Decides by byte comparison and node walks whether a console path is trusted and how it is to be
 * connected. MatchesStaticTrustedConsole tests against two built-in paths, IsSameInstance compares
 * two whole instances, and PlanTrustedConnect picks the connection kind. The walks stop only at an
 * end node, so a path must be well formed before it gets here.
 */
#include "boot_manager/platform/display/trusted_console_rules.h"

#include "firmware_support/memory.h"

// Byte for byte: a 12-byte ACPI node whose HID bytes D0 41 03 0A are PNP0A03 in little-endian
// order, with UID 0; a 6-byte PCI node with the function before the device number; and the 4-byte
// end node.
#define TRUSTED_CONSOLE_PATH(Device)                                                                       \
  {                                                                                                        \
    ACPI_DEVICE_PATH, ACPI_DP, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0, HARDWARE_DEVICE_PATH, HW_PCI_DP, \
        6, 0, 0x00, Device, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0                     \
  }

const UINT8 TrustedConsoleInPath[kTrustedConsolePathSize] = TRUSTED_CONSOLE_PATH(0x14);
const UINT8 TrustedConsoleOutPath[kTrustedConsolePathSize] = TRUSTED_CONSOLE_PATH(0x02);

#undef TRUSTED_CONSOLE_PATH

namespace {

inline constexpr UINTN kEndNodeSize = 4;

bool IsNode(const EFI_DEVICE_PATH_PROTOCOL *Node, UINT8 Type, UINT8 SubType) {
  return Node->Type == Type && Node->SubType == SubType;
}

// Bytes of the instance before its first ACPI address node (all its nodes when it has none).
UINTN BytesBeforeAcpiAddress(const EFI_DEVICE_PATH_PROTOCOL *Instance) {
  UINTN offset = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL *node = Instance; !IsDevicePathEndType(node);
       node = NextDevicePathNode(node)) {
    if (IsNode(node, ACPI_DEVICE_PATH, ACPI_ADR_DP)) break;
    offset += DevicePathNodeLength(node);
  }
  return offset;
}

}  // namespace

BOOLEAN MatchesStaticTrustedConsole(UINTN Which, const EFI_DEVICE_PATH_PROTOCOL *Instance,
                                    UINTN InstanceSize) {
  const UINT8 *trusted = NULL;
  // The end node is left out because a longer instance has another node in its place; the guard
  // keeps a size below 4 from wrapping around.
  UINTN compared = InstanceSize < kEndNodeSize ? 0 : InstanceSize - kEndNodeSize;
  if (Which == kTrustedConsoleIn) {
    trusted = TrustedConsoleInPath;
  } else if (Which == kTrustedConsoleOut) {
    trusted = TrustedConsoleOutPath;
    compared = BytesBeforeAcpiAddress(Instance);
  } else {
    return FALSE;
  }
  // 18 of the 22 bytes. A ConOut instance whose ACPI address node follows the PCI node has exactly
  // 18 bytes to compare and can match; with that node at offset 12 it cannot.
  const UINTN prefix = kTrustedConsolePathSize - kEndNodeSize;
  if (compared < prefix) return FALSE;
  return CompareBytes(Instance, trusted, prefix) == 0;
}

BOOLEAN IsSameInstance(const EFI_DEVICE_PATH_PROTOCOL *A, UINTN ASize, const EFI_DEVICE_PATH_PROTOCOL *B,
                       UINTN BSize) {
  return ASize == BSize && CompareBytes(A, B, ASize) == 0;
}

TrustedConnectPlan PlanTrustedConnect(const EFI_DEVICE_PATH_PROTOCOL *Instance) {
  if (IsNode(Instance, MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP) ||
      IsNode(Instance, MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP))
    return {kConnectOnUsbHostControllers, 0};
  UINTN offset = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL *node = Instance; !IsDevicePathEndType(node);
       node = NextDevicePathNode(node)) {
    // PciRoot/Pci/AcpiAdr is cut at offset 12 + 6 = 18. With a controller node between Pci and
    // AcpiAdr the cut is also at 18, which drops both nodes.
    const bool cutHere = IsNode(node, ACPI_DEVICE_PATH, ACPI_ADR_DP) ||
                         (IsNode(node, HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP) &&
                          IsNode(NextDevicePathNode(node), ACPI_DEVICE_PATH, ACPI_ADR_DP));
    // A path that starts with the address node names no device to connect up to.
    if (cutHere)
      return offset == 0 ? TrustedConnectPlan{kConnectWhole, 0}
                         : TrustedConnectPlan{kConnectTruncated, offset};
    offset += DevicePathNodeLength(node);
  }
  return {kConnectWhole, 0};
}
