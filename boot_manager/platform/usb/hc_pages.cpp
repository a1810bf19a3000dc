/*
 * Allocates pages for a controller in two attempts, turning a failure of both into 0.
 */
#include "boot_manager/platform/usb/hc_pages.h"

#include "boot_manager/platform/usb/usb_prep_state.h"

UINT64 AllocateHcPages(EFI_PCI_IO_PROTOCOL *PciIo, UINTN Pages) {
  if (PciIo == NULL || Pages == 0) return 0;
  // AllocateMaxAddress takes its upper limit from host on entry; this one is the last address
  // below 4 GiB.
  void *host = reinterpret_cast<void *>(static_cast<UINTN>(0xFFFFFFFF));
  if (!EFI_ERROR(PciIo->AllocateBuffer(PciIo, AllocateMaxAddress, gUsbPrep.HcPoolType, Pages, &host, 0)) &&
      host != NULL)
    return reinterpret_cast<UINTN>(host);
  host = NULL;
  if (!EFI_ERROR(PciIo->AllocateBuffer(PciIo, AllocateAnyPages, gUsbPrep.HcPoolType, Pages, &host, 0)) &&
      host != NULL)
    return reinterpret_cast<UINTN>(host);
  return 0;
}
