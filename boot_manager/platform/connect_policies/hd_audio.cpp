/*
 * Looks at every PCI I/O handle and connects the ones that prove to be Intel HD audio functions
 * with a device path. The check on a handle returns that path, so one result both decides whether
 * to connect and supplies the second connect, which runs along the path after the handle itself is
 * connected. Connect results are dropped, so one failing controller does not keep the later ones
 * from being tried.
 */
#include "boot_manager/platform/connect_policies/hd_audio.h"

#include "boot_manager/core/consoles/connect_device_path.h"
#include "firmware_support/pool.h"
#include "firmware_support/services.h"
#include "firmware_support/uefi/protocols/pci_io.h"

namespace {

inline constexpr UINT32 kVendorIdOffset = 0x00;
inline constexpr UINT32 kSubClassOffset = 0x0A;
inline constexpr UINT32 kBaseClassOffset = 0x0B;
inline constexpr UINT8 kMultimediaClass = 0x04;
inline constexpr UINT8 kHdAudioSubClass = 0x03;
inline constexpr UINT16 kIntelVendorId = 0x8086;

// The controller's device path when it is an Intel HD audio controller, else NULL.
const EFI_DEVICE_PATH_PROTOCOL *IntelHdAudioPath(EFI_HANDLE Handle) {
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  void *iface = NULL;
  if (EFI_ERROR(bs->HandleProtocol(Handle, &EFI_PCI_IO_PROTOCOL_GUID, &iface))) return NULL;
  auto *pciIo = static_cast<EFI_PCI_IO_PROTOCOL *>(iface);
  UINT8 baseClass = 0, subClass = 0;
  // A failed configuration read counts as a mismatch, so an unreadable function is skipped. Base
  // class 0x04 with subclass 0x03 passes; 0x04 with 0x01 stops at the next test.
  if (EFI_ERROR(pciIo->Pci.Read(pciIo, EfiPciIoWidthUint8, kBaseClassOffset, 1, &baseClass)) ||
      baseClass != kMultimediaClass)
    return NULL;
  if (EFI_ERROR(pciIo->Pci.Read(pciIo, EfiPciIoWidthUint8, kSubClassOffset, 1, &subClass)) ||
      subClass != kHdAudioSubClass)
    return NULL;
  void *path = NULL;
  if (EFI_ERROR(bs->HandleProtocol(Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &path)) || path == NULL)
    return NULL;
  UINT16 vendorId = 0;
  if (EFI_ERROR(pciIo->Pci.Read(pciIo, EfiPciIoWidthUint16, kVendorIdOffset, 1, &vendorId)) ||
      vendorId != kIntelVendorId)
    return NULL;
  // This is the interface installed on the handle, not a copy, so the caller must not free it.
  return static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(path);
}

}  // namespace

EFI_STATUS ConnectHdAudioControllers() {
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  UINTN count = 0;
  EFI_HANDLE *handles = NULL;
  EFI_STATUS status = bs->LocateHandleBuffer(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, NULL, &count, &handles);
  if (EFI_ERROR(status)) return status;
  for (UINTN i = 0; i < count; ++i) {
    const EFI_DEVICE_PATH_PROTOCOL *path = IntelHdAudioPath(handles[i]);
    if (path == NULL) continue;
    // The NULL arguments name no preferred driver and no remaining path; TRUE extends the connect
    // to the child controllers.
    bs->ConnectController(handles[i], NULL, NULL, TRUE);
    ConnectDevicePath(path);
  }
  if (handles != NULL) PoolFree(handles);
  return EFI_SUCCESS;
}
