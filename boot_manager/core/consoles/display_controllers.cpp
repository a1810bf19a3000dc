/*
 * Connects PCI display controllers group by group so that the platform's setting decides which
 * come first. It reads the order byte from the setup variable, works out the root ports to look
 * for when that order calls for them, and sorts each display's device path into one of three
 * groups. Connecting starts after the sorting is complete. If the order cannot be read, no display
 * is connected here.
 */
#include "boot_manager/core/consoles/display_controllers.h"

#include "boot_manager/core/consoles/connect_device_path.h"
#include "boot_manager/core/consoles/display_priority.h"
#include "boot_manager/core/consoles/pci_handles.h"
#include "firmware_support/cpu_access.h"
#include "firmware_support/device_path_util.h"
#include "firmware_support/pool.h"
#include "firmware_support/services.h"
#include "firmware_support/uefi/protocols/pci_io.h"

namespace {

inline constexpr UINT8 kDisplayControllerClass = 0x03;

// The "SaSetup" byte that orders the displays; 0 when the variable is too short to hold it.
BOOLEAN ReadDisplayOrder(UINT8 *Order) {
  void *buffer = PoolAllocZeroed(kSaSetupReadSize);
  if (buffer == NULL) return FALSE;
  UINTN size = kSaSetupReadSize;
  // A variable larger than kSaSetupReadSize makes this call fail, and the function then returns
  // FALSE. *Order is written in that case too, so callers must go by the return value.
  EFI_STATUS status = gServices.RuntimeServices->GetVariable(kSaSetupName, &SaSetupGuid, NULL, &size, buffer);
  *Order =
      size > kSaSetupDisplayOrderOffset ? static_cast<const UINT8 *>(buffer)[kSaSetupDisplayOrderOffset] : 0;
  PoolFree(buffer);
  return !EFI_ERROR(status);
}

UINT8 PlatformProcessorClass() {
  // CPUID leaf 1 gives the processor signature in EAX. It is masked because the class table holds
  // masked signatures and compares them for equality.
  const UINT32 signature = Cpuid(1, 0).Eax & kProcessorSignatureMask;
  return ProcessorClassOf(signature, MmioRead16(kHostBridgeDeviceIdAddress));
}

// A handle whose attributes cannot be read counts as not embedded and so lands in one of the other
// two groups.
BOOLEAN IsEmbeddedDevice(EFI_HANDLE Handle) {
  void *iface = NULL;
  if (EFI_ERROR(gServices.BootServices->HandleProtocol(Handle, &EFI_PCI_IO_PROTOCOL_GUID, &iface)))
    return FALSE;
  auto *pciIo = static_cast<EFI_PCI_IO_PROTOCOL *>(iface);
  UINT64 attributes = 0;
  if (EFI_ERROR(pciIo->Attributes(pciIo, EfiPciIoAttributeOperationGet, 0, &attributes))) return FALSE;
  return (attributes & EFI_PCI_IO_ATTRIBUTE_EMBEDDED_DEVICE) != 0;
}

const EFI_DEVICE_PATH_PROTOCOL *DevicePathOf(EFI_HANDLE Handle) {
  void *iface = NULL;
  if (EFI_ERROR(gServices.BootServices->HandleProtocol(Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &iface)))
    return NULL;
  return static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(iface);
}

BOOLEAN IsBelowAnyCandidate(const EFI_DEVICE_PATH_PROTOCOL *Path, const PciPort *Ports, UINTN PortCount) {
  const UINTN size = GetDevicePathSize(Path);
  if (size == 0) return FALSE;
  for (UINTN i = 0; i < PortCount; ++i)
    if (IsBelowRootPort(Path, size, Ports[i])) return TRUE;
  return FALSE;
}

}  // namespace

void ConnectDisplaysInPriorityOrder() {
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  UINTN count = 0;
  EFI_HANDLE *handles = NULL;
  if (EFI_ERROR(bs->LocateHandleBuffer(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, NULL, &count, &handles)))
    return;
  UINT8 order = 0;
  // One block serves as three rows of count pointers, and each row could take every handle, so
  // filling needs no bounds check. With 5 handles, group 2 starts at index 10. The paths stay
  // owned by their protocols; just the array is freed.
  auto **groups = static_cast<const EFI_DEVICE_PATH_PROTOCOL **>(PoolAllocZeroed(3 * count * sizeof(void *)));
  if (groups == NULL || !ReadDisplayOrder(&order)) {
    PoolFree(groups);
    PoolFree(handles);
    return;
  }

  PciPort ports[kMaxRootPortCandidates] = {};
  UINTN portCount = 0;
  // For other orders portCount stays 0, which skips the path comparison below.
  if (order == kDisplayOrderRootPortsLate) portCount = RootPortCandidates(PlatformProcessorClass(), ports);

  UINTN filled[3] = {};
  for (UINTN i = 0; i < count; ++i) {
    UINT8 baseClass = 0;
    const EFI_DEVICE_PATH_PROTOCOL *path = DevicePathOf(handles[i]);
    if (!ReadPciBaseClass(handles[i], &baseClass) || baseClass != kDisplayControllerClass || path == NULL)
      continue;
    const BOOLEAN embedded = IsEmbeddedDevice(handles[i]);
    const BOOLEAN belowPort = !embedded && portCount != 0 && IsBelowAnyCandidate(path, ports, portCount);
    // The enum value is both the row index and the place in the connection order, so it has to
    // stay within 0 to 2.
    const auto group = static_cast<UINTN>(ClassifyDisplay(embedded, order, belowPort));
    groups[group * count + filled[group]++] = path;
  }
  // Rows are connected in ascending order, and within a row the order of the handle buffer is
  // kept.
  for (UINTN group = 0; group < 3; ++group)
    for (UINTN i = 0; i < filled[group]; ++i) ConnectDevicePath(groups[group * count + i]);
  PoolFree(groups);
  PoolFree(handles);
}
