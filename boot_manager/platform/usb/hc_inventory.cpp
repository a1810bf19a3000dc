/*
 * Finds the USB host controllers to prepare and lays out the memory for their records, with the
 * results kept in gUsbPrep. TakeUsbHostControllerInventory obtains the stack's data and table
 * first, because FindControllers filters by the options and flags in them. The numbers found then
 * size a single zeroed area, xHCI part first. An early return leaves the later pointers and counts
 * unset, and that is how the following steps see that there is nothing to do.
 */
#include "boot_manager/platform/usb/hc_inventory.h"

#include "boot_manager/platform/usb/usb_prep_state.h"
#include "firmware_support/device_path_util.h"
#include "firmware_support/memory.h"
#include "firmware_support/pool.h"
#include "firmware_support/services.h"
#include "firmware_support/uefi/protocols/pi_pcd.h"
#include "firmware_support/uefi/protocols/usb_ehci_record.h"
#include "firmware_support/uefi/protocols/usb_xhci_record.h"

namespace {

inline constexpr UINT32 kClassCodeOffset = 0x08;
inline constexpr UINT32 kXhciClassCode = 0x0C0330;
inline constexpr UINT32 kEhciClassCode = 0x0C0320;
inline constexpr UINT32 kPciBridgeClass = 0x0604;  // base class and subclass

EFI_PCD_PROTOCOL *LocatePcd() {
  void *iface = NULL;
  if (EFI_ERROR(gServices.BootServices->LocateProtocol(&EFI_PCD_PROTOCOL_GUID, NULL, &iface))) return NULL;
  return static_cast<EFI_PCD_PROTOCOL *>(iface);
}

// The dword at offset 0x08 has the revision in its low byte and the class code above it, so
// 0x0C033001 yields 0x0C0330. ClassCode is written only on success.
BOOLEAN ReadClassCode(EFI_PCI_IO_PROTOCOL *PciIo, UINT32 *ClassCode) {
  UINT32 dword = 0;
  if (EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint32, kClassCodeOffset, 1, &dword))) return FALSE;
  *ClassCode = dword >> 8;
  return TRUE;
}

// Whether the first PCI node of Path names a PCI-to-PCI bridge: the controller sits behind a
// root port or a bridge rather than in the root complex.
BOOLEAN IsBehindPciBridge(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const UINTN size = GetDevicePathSize(Path);
  if (size == 0) return FALSE;
  const UINT8 *bytes = reinterpret_cast<const UINT8 *>(Path);
  UINTN offset = 0;
  // Steps over nodes such as the root bridge's until the first PCI node, leaving offset just past
  // it. With a 12-byte ACPI node and a 6-byte PCI node that is 18. Reaching an end node first
  // means there is no PCI node to judge.
  for (;;) {
    const auto *node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(bytes + offset);
    if (node->Type == END_DEVICE_PATH_TYPE) return FALSE;
    const UINTN length = ReadUnaligned16(node->Length);
    offset += length;
    if (node->Type == HARDWARE_DEVICE_PATH && node->SubType == HW_PCI_DP) break;
  }
  // The path cut after that node.
  auto *cut = static_cast<UINT8 *>(PoolAlloc(offset + sizeof(EFI_DEVICE_PATH_PROTOCOL)));
  if (cut == NULL) return FALSE;
  CopyMem(cut, bytes, offset);
  const UINT8 end[4] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  CopyMem(cut + offset, end, sizeof end);
  auto *remaining = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(cut);
  EFI_HANDLE handle = NULL;
  BOOLEAN bridge = FALSE;
  // LocateDevicePath moves remaining past the part it matched. Only when it stands at the end node
  // does the handle belong to the PCI node itself and not to an ancestor. cut is left alone, so it
  // can still be freed.
  if (!EFI_ERROR(gServices.BootServices->LocateDevicePath(&EFI_PCI_IO_PROTOCOL_GUID, &remaining, &handle)) &&
      remaining->Type == END_DEVICE_PATH_TYPE) {
    EFI_PCI_IO_PROTOCOL *pciIo = UsbPciIoOf(handle);
    UINT32 classCode = 0;
    // The shift drops the programming interface, so 0x060400 and 0x060401 both count as bridges.
    // For a controller directly on the root bus the first PCI node is the controller itself, and
    // the result is FALSE.
    bridge = pciIo != NULL && ReadClassCode(pciIo, &classCode) && (classCode >> 8) == kPciBridgeClass;
  }
  PoolFree(cut);
  return bridge;
}

// Handles beyond the capacity are dropped and the count stops there, so it remains a valid bound
// for the array.
void Remember(EFI_HANDLE Handle, EFI_HANDLE *Handles, UINTN *Found) {
  if (*Found < kMaxUsbHostControllers) Handles[(*Found)++] = Handle;
}

// GlobalData must already be set, as it is read here without a test.
void FindControllers() {
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  UINTN count = 0;
  EFI_HANDLE *handles = NULL;
  if (EFI_ERROR(bs->LocateHandleBuffer(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, NULL, &count, &handles)))
    return;
  const UINT32 options = gUsbPrep.GlobalData->HcOptions;
  // EHCI controllers need both the option and the flag; xHCI controllers are taken without either.
  const BOOLEAN ehciWanted =
      (options & kUsbHcOptionEhci) != 0 && (gUsbPrep.GlobalData->Flags & kUsbFlagEhciHandled) != 0;
  for (UINTN i = 0; i < count; ++i) {
    EFI_PCI_IO_PROTOCOL *pciIo = UsbPciIoOf(handles[i]);
    UINT32 classCode = 0;
    if (pciIo == NULL || !ReadClassCode(pciIo, &classCode)) continue;
    if (classCode != kXhciClassCode && classCode != kEhciClassCode) continue;
    void *path = NULL;
    if (EFI_ERROR(bs->HandleProtocol(handles[i], &EFI_DEVICE_PATH_PROTOCOL_GUID, &path)) || path == NULL)
      continue;
    if ((options & kUsbHcOptionBehindBridges) == 0 &&
        IsBehindPciBridge(static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(path)))
      continue;
    if (classCode == kXhciClassCode)
      Remember(handles[i], gUsbPrep.XhciHandles, &gUsbPrep.XhciFound);
    else if (ehciWanted)
      Remember(handles[i], gUsbPrep.EhciHandles, &gUsbPrep.EhciFound);
  }
  if (handles != NULL) PoolFree(handles);
}

}  // namespace

EFI_PCI_IO_PROTOCOL *UsbPciIoOf(EFI_HANDLE Handle) {
  void *iface = NULL;
  if (EFI_ERROR(gServices.BootServices->HandleProtocol(Handle, &EFI_PCI_IO_PROTOCOL_GUID, &iface)))
    return NULL;
  return static_cast<EFI_PCI_IO_PROTOCOL *>(iface);
}

// With 2000 bytes of records and pages reserved the result is 16384; with 20000 bytes it stays
// 20000, and with no pages reserved it is exactly the records' size.
UINTN ControllerAreaSize(UINTN XhciCount, UINTN EhciCount, UINT32 ReservedPages) {
  const UINTN records = XhciCount * kXhciAreaBytesPerController + EhciCount * kEhciAreaBytesPerController;
  if (ReservedPages == 0 || records > kReservedControllerAreaSize) return records;
  return kReservedControllerAreaSize;
}

void TakeUsbHostControllerInventory() {
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  void *iface = NULL;
  if (EFI_ERROR(bs->LocateProtocol(&UsbSupportProtocolGuid, NULL, &iface)) || iface == NULL) return;
  UsbGlobalData *global = static_cast<UsbSupportProtocol *>(iface)->GlobalData;
  if (global == NULL) return;
  gUsbPrep.GlobalData = global;
  // Settled before anything is allocated, since the controller area and the page blocks both take
  // their memory type from it.
  if ((global->MemoryOptions & kUsbMemoryBootServicesOnly) != 0) gUsbPrep.HcPoolType = EfiBootServicesData;
  if (global->HcTable == NULL) return;
  gUsbPrep.HcTable = global->HcTable;

  EFI_PCD_PROTOCOL *pcd = LocatePcd();
  void *presence = NULL;
  // Only the existence of the presence protocol matters; its interface is not used.
  const BOOLEAN sharedWanted = pcd != NULL && pcd->GetBool(&UsbPcdTokenSpaceGuid, kPcdTokenSharedUsbMemory) &&
                               !EFI_ERROR(bs->LocateProtocol(&UsbSharedMemoryPresenceGuid, NULL, &presence));
  // This changes the stack's own flags, and does so before FindControllers and PrepareEhciRecords
  // read them.
  if (sharedWanted || global->ControllerMemoryMode == 0) global->Flags |= kUsbFlagsSharedMapped;

  FindControllers();
  if (gUsbPrep.XhciFound == 0 && gUsbPrep.EhciFound == 0) return;
  UsbHcTable *table = gUsbPrep.HcTable;
  table->XhciCount = static_cast<UINT32>(gUsbPrep.XhciFound);
  table->EhciCount = static_cast<UINT32>(gUsbPrep.EhciFound);
  gUsbPrep.ReservedPages = pcd != NULL ? pcd->Get32(&UsbPcdTokenSpaceGuid, kPcdTokenReservedUsbPages) : 0;
  const UINTN size = ControllerAreaSize(gUsbPrep.XhciFound, gUsbPrep.EhciFound, gUsbPrep.ReservedPages);
  auto *area = static_cast<UINT8 *>(PoolAllocOfType(gUsbPrep.HcPoolType, size));
  if (area == NULL) return;
  ZeroBytes(area, size);
  gUsbPrep.ControllerArea = area;
  if (gUsbPrep.XhciFound != 0) table->XhciArea = area;
  // The EHCI part begins right after the xHCI records, so with two xHCI controllers it starts at
  // twice kXhciAreaBytesPerController. A kind with no controllers gets no area pointer.
  if (gUsbPrep.EhciFound != 0) table->EhciArea = area + gUsbPrep.XhciFound * kXhciAreaBytesPerController;
}
