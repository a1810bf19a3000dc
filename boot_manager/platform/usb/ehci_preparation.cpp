/*
 * Fills the EHCI part of the controller area with one record per controller found and gives each
 * its memory block. It works on the handles, table and flags that TakeUsbHostControllerInventory
 * leaves in gUsbPrep, so it must run after it.
 */
#include "boot_manager/platform/usb/ehci_preparation.h"

#include "boot_manager/platform/usb/hc_inventory.h"
#include "boot_manager/platform/usb/hc_pages.h"
#include "boot_manager/platform/usb/usb_prep_state.h"
#include "firmware_support/memory.h"
#include "firmware_support/uefi/protocols/usb_ehci_record.h"

namespace {

inline constexpr UINT64 kPageSize = 4096;

}  // namespace

void PrepareEhciRecords() {
  UsbGlobalData *global = gUsbPrep.GlobalData;
  if (global == NULL || gUsbPrep.HcTable == NULL || gUsbPrep.HcTable->EhciArea == NULL ||
      gUsbPrep.EhciFound == 0 || (global->HcOptions & kUsbHcOptionEhci) == 0 ||
      (global->Flags & kUsbFlagEhciHandled) == 0)
    return;
  const UINTN count = gUsbPrep.EhciFound;
  UINT8 *area = gUsbPrep.HcTable->EhciArea;
  // The area holds count record pointers and then the records; with three controllers and 8-byte
  // pointers the records start at byte 24.
  auto **pointers = reinterpret_cast<UsbEhciRecord **>(area);
  auto *records = reinterpret_cast<UsbEhciRecord *>(area + count * sizeof(void *));
  UINT64 shared = 0;
  if ((global->Flags & kUsbFlagSharedEhciAllocation) != 0)
    shared = AllocateHcPages(UsbPciIoOf(gUsbPrep.EhciHandles[0]), kEhciSharedPagesPerController * count);
  for (UINTN i = 0; i < count; ++i) {
    EFI_PCI_IO_PROTOCOL *pciIo = UsbPciIoOf(gUsbPrep.EhciHandles[i]);
    UsbEhciRecord *record = &records[i];
    if (pciIo == NULL || EFI_ERROR(pciIo->Pci.Read(pciIo, EfiPciIoWidthUint16, 0x00, 1, &record->VendorId)) ||
        EFI_ERROR(pciIo->Pci.Read(pciIo, EfiPciIoWidthUint16, 0x02, 1, &record->DeviceId))) {
      // The vendor ID may already be stored when the device ID read fails. The pointer stays NULL,
      // and later controllers keep their own index.
      ZeroBytes(record, sizeof *record);
      continue;
    }
    record->Handle = gUsbPrep.EhciHandles[i];
    // Controller i's block starts one page into its share, so controller 0 gets shared + 4096.
    // When there is no shared allocation, or it failed, each controller allocates its own.
    const UINT64 block = shared != 0 ? shared + (1 + kEhciSharedPagesPerController * i) * kPageSize
                                     : AllocateHcPages(pciIo, kEhciBlockPages);
    if (block != 0)
      ZeroBytes(reinterpret_cast<void *>(static_cast<UINTN>(block)), kEhciBlockPages * kPageSize);
    record->BlockHostAddress = block;
    pointers[i] = record;
  }
}
