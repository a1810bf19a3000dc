/*
 * Connects storage controllers as the fast-boot policy asks, either by PCI class or along the
 * recorded boot path. ConnectBootStorage picks the mode; ConnectRecordedDevice finds the
 * controller on the recorded path, reads its class and lets the kRecordedStorageActions table
 * choose between all IDE, SATA and RAID controllers and the path alone. NVMe and UFS have their
 * own policy switches and class scans. CheckBootFileReady does not connect paths with SATA or
 * ATAPI nodes itself, so it depends on this work coming first.
 */
#include "boot_manager/platform/fast_path/boot_storage.h"

#include "boot_manager/core/consoles/connect_device_path.h"
#include "boot_manager/core/consoles/pci_handles.h"
#include "boot_manager/platform/boot_records/boot_records_state.h"
#include "boot_manager/platform/fast_path/boot_file_check.h"
#include "boot_manager/platform/fast_path/recorded_boot.h"
#include "firmware_support/device_path_util.h"
#include "firmware_support/memory.h"
#include "firmware_support/pool.h"
#include "firmware_support/services.h"
#include "firmware_support/uefi/protocols/pci_io.h"

namespace {

constexpr UINT8 kStorageClass = 0x01;
constexpr UINT8 kIdeSubclass = 0x01, kSataSubclass = 0x06, kRaidSubclass = 0x04;
constexpr UINT8 kNvmSubclass = 0x08, kUfsSubclass = 0x09;
// A 16-bit read here puts the subclass at 0x0A in the low byte and the base class at 0x0B in the
// high byte, so a SATA controller reads as 0x0106.
constexpr UINT32 kSubclassWordOffset = 0x0A;

struct StorageActionRow {
  UINT16 ClassWord;
  RecordedStorageAction Action;
};
// A class without a row, such as NVMe at 0x0108, gives Nothing, and ConnectRecordedDevice then
// succeeds without connecting anything.
constexpr StorageActionRow kRecordedStorageActions[] = {
    {0x0104, RecordedStorageAction::ConnectAllControllers},
    {0x0106, RecordedStorageAction::ConnectPathInstances},
    {0x0101, RecordedStorageAction::ConnectPathInstances},
};

void ConnectClass(UINT8 BaseClass, UINT8 Subclass) {
  UINTN count = 0;
  EFI_HANDLE *handles = NULL;
  if (EFI_ERROR(PciHandlesByClass(BaseClass, Subclass, &count, &handles))) return;
  // Statuses are ignored, so one controller that fails does not keep the others from being
  // connected.
  for (UINTN i = 0; i < count; ++i) gServices.BootServices->ConnectController(handles[i], NULL, NULL, TRUE);
  PoolFree(handles);
}

}  // namespace

RecordedStorageAction RecordedStorageActionFor(UINT16 ClassWord) {
  for (const StorageActionRow &row : kRecordedStorageActions)
    if (row.ClassWord == ClassWord) return row.Action;
  return RecordedStorageAction::Nothing;
}

void ConnectAllStorageControllers() {
  ConnectClass(kStorageClass, kIdeSubclass);
  ConnectClass(kStorageClass, kSataSubclass);
  ConnectClass(kStorageClass, kRaidSubclass);
}

void ConnectPathInstances(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  // Checked first because the splitting below follows the node lengths, and a malformed path could
  // lead it out of its buffer.
  if (Path == NULL || !IsDevicePathWellFormed(Path)) return;
  const EFI_DEVICE_PATH_PROTOCOL *next = Path;
  UINTN size = 0;
  // Each instance is worked on as a copy of its own that ends as a whole path.
  for (EFI_DEVICE_PATH_PROTOCOL *instance = GetNextDevicePathInstance(&next, &size); instance != NULL;
       instance = GetNextDevicePathInstance(&next, &size)) {
    ConnectDevicePathInstance(instance, TRUE);
    PoolFree(instance);
  }
}

EFI_STATUS ConnectRecordedDevice() {
  const EFI_DEVICE_PATH_PROTOCOL *path = RecordedBootPath();
  if (path == NULL) return EFI_NOT_FOUND;
  if (IsShellPath(path)) return EFI_SUCCESS;
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  auto *remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(path);
  EFI_HANDLE handle = NULL;
  // Finds the handle with PCI I/O that lies deepest on the path. The lookup connects nothing, so
  // the controller's handle must exist already.
  EFI_STATUS status = bs->LocateDevicePath(&EFI_PCI_IO_PROTOCOL_GUID, &remaining, &handle);
  if (EFI_ERROR(status)) return status;
  EFI_PCI_IO_PROTOCOL *pciIo = NULL;
  status = bs->OpenProtocol(handle, &EFI_PCI_IO_PROTOCOL_GUID, reinterpret_cast<void **>(&pciIo),
                            gServices.ImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(status)) return status;
  UINT16 classWord = 0;
  // An unreadable class leaves the device unconnected but still lets the entry succeed, unlike a
  // failed lookup or open above.
  if (EFI_ERROR(pciIo->Pci.Read(pciIo, EfiPciIoWidthUint16, kSubclassWordOffset, 1, &classWord)))
    return EFI_SUCCESS;
  switch (RecordedStorageActionFor(classWord)) {
    case RecordedStorageAction::ConnectAllControllers:
      ConnectAllStorageControllers();
      break;
    case RecordedStorageAction::ConnectPathInstances:
      ConnectPathInstances(path);
      break;
    case RecordedStorageAction::Nothing:
      break;
  }
  return EFI_SUCCESS;
}

EFI_STATUS ConnectBootStorage() {
  switch (gBootRecords.Policy->StorageConnectMode) {
    case kStorageConnectRecordedDevice:
      return ConnectRecordedDevice();
    case kStorageConnectAllControllers:
      ConnectAllStorageControllers();
      return EFI_SUCCESS;
    default:
      return EFI_SUCCESS;
  }
}

EFI_STATUS ConnectNvmeControllers() {
  if (gBootRecords.Policy->EnableNvme != 0) ConnectClass(kStorageClass, kNvmSubclass);
  return EFI_SUCCESS;
}

EFI_STATUS ConnectUfsControllers() {
  if (gBootRecords.Policy->EnableUfs != 0) ConnectClass(kStorageClass, kUfsSubclass);
  return EFI_SUCCESS;
}
