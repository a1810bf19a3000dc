/*
 * Selects PCI functions by the class code in their configuration space, read through the PCI I/O
 * protocol. PciHandlesByClass filters the array of all such handles in place, and ReadPciBaseClass
 * answers for a single handle.
 */
#include "boot_manager/core/consoles/pci_handles.h"

#include "firmware_support/pool.h"
#include "firmware_support/services.h"
#include "firmware_support/uefi/protocols/pci_io.h"

namespace {

inline constexpr UINT32 kClassCodeOffset = 0x08;
inline constexpr UINT32 kBaseClassOffset = 0x0B;

EFI_PCI_IO_PROTOCOL *PciIoOf(EFI_HANDLE Handle) {
  void *iface = NULL;
  if (EFI_ERROR(gServices.BootServices->HandleProtocol(Handle, &EFI_PCI_IO_PROTOCOL_GUID, &iface)))
    return NULL;
  return static_cast<EFI_PCI_IO_PROTOCOL *>(iface);
}

}  // namespace

BOOLEAN ReadPciBaseClass(EFI_HANDLE Handle, UINT8 *BaseClass) {
  EFI_PCI_IO_PROTOCOL *pciIo = PciIoOf(Handle);
  if (pciIo == NULL) return FALSE;
  return !EFI_ERROR(pciIo->Pci.Read(pciIo, EfiPciIoWidthUint8, kBaseClassOffset, 1, BaseClass));
}

EFI_STATUS PciHandlesByClass(UINT8 BaseClass, UINT8 SubClass, UINTN *Count, EFI_HANDLE **Handles) {
  if (Handles == NULL || Count == NULL) return EFI_INVALID_PARAMETER;
  *Count = 0;
  *Handles = NULL;
  UINTN total = 0;
  EFI_HANDLE *all = NULL;
  EFI_STATUS status =
      gServices.BootServices->LocateHandleBuffer(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, NULL, &total, &all);
  if (EFI_ERROR(status)) return status;

  UINTN matched = 0;
  for (UINTN i = 0; i < total; ++i) {
    EFI_PCI_IO_PROTOCOL *pciIo = PciIoOf(all[i]);
    UINT32 classCode = 0;
    // A handle whose class code cannot be read is left out and does not fail the search.
    if (pciIo == NULL ||
        EFI_ERROR(pciIo->Pci.Read(pciIo, EfiPciIoWidthUint32, kClassCodeOffset, 1, &classCode)))
      continue;
    // For example, 0x06010001 gives base class 0x06 and subclass 0x01; the low 16 bits are
    // ignored. matched never exceeds i, so the write cannot overwrite a handle still to be
    // examined.
    if ((classCode >> 24) == BaseClass && ((classCode >> 16) & 0xFF) == SubClass) all[matched++] = all[i];
  }
  // Count and Handles still hold 0 and NULL here, so the array has to be freed now.
  if (matched == 0) {
    PoolFree(all);
    return EFI_NOT_FOUND;
  }
  *Count = matched;
  *Handles = all;
  return EFI_SUCCESS;
}
