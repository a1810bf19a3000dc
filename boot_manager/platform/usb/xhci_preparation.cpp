/*
 * Fills the records of the xHCI controllers found and provides their zeroed memory blocks, in two
 * passes. PrepareXhciRecords first runs PrepareOne on each controller, which enables PCI access,
 * reads the registers, ends legacy ownership and sizes the block. That block is allocated on the
 * spot or, with the shared flag, cut from one allocation by CarveSharedAllocation once the total
 * is known. FinishBlock then completes the records that have a block address. The state lives in
 * gUsbPrep, whose controller area holds pointer table, records and protocol areas back to back.
 */
#include "boot_manager/platform/usb/xhci_preparation.h"

#include "boot_manager/platform/usb/hc_inventory.h"
#include "boot_manager/platform/usb/hc_pages.h"
#include "boot_manager/platform/usb/legacy_handoff.h"
#include "boot_manager/platform/usb/usb_prep_state.h"
#include "boot_manager/platform/usb/xhci_capabilities.h"
#include "boot_manager/platform/usb/xhci_memory_plan.h"
#include "firmware_support/cpu_access.h"
#include "firmware_support/memory.h"
#include "firmware_support/services.h"
#include "firmware_support/uefi/protocols/usb_xhci_record.h"

namespace {

inline constexpr UINT64 kAttributesWanted = 0x8700;  // I/O, memory, bus master, dual address cycle
inline constexpr UINT32 kBar0Offset = 0x10;
inline constexpr UINT32 kBar1Offset = 0x14;
inline constexpr UINT32 kSerialBusReleaseOffset = 0x60;
inline constexpr UINT64 kBarAddressMask = ~UINT64{0x7F};
inline constexpr UINT32 kOperationalPageSize = 0x08;
inline constexpr UINT32 kContextSize64Bit = 1u << 2;

UINT8 **PointerTable() {
  return reinterpret_cast<UINT8 **>(gUsbPrep.ControllerArea);
}

// The records start right behind the pointer table, so the offset depends on XhciFound as well as
// Index. With two controllers and 8-byte pointers, record 1 starts at 16 + sizeof(UsbXhciRecord).
// Changing XhciFound after the first use would move every record.
UsbXhciRecord *RecordAt(UINTN Index) {
  return reinterpret_cast<UsbXhciRecord *>(static_cast<UINT8 *>(gUsbPrep.ControllerArea) +
                                           gUsbPrep.XhciFound * sizeof(void *) +
                                           Index * sizeof(UsbXhciRecord));
}

UINT8 *ProtocolAreaAt(UINTN Index) {
  return static_cast<UINT8 *>(gUsbPrep.ControllerArea) +
         gUsbPrep.XhciFound * (sizeof(void *) + sizeof(UsbXhciRecord)) + Index * kXhciProtocolAreaSize;
}

// Callback for the capability scan: Context points to the 64-bit register base, and Offset counts
// bytes from it.
UINT32 ReadRegister(const void *Context, UINT64 Offset) {
  return MmioRead32(static_cast<UINTN>(*static_cast<const UINT64 *>(Context) + Offset));
}

BOOLEAN EnableAttributes(EFI_PCI_IO_PROTOCOL *PciIo, UsbXhciRecord *Record) {
  UINT64 current = 0, supported = 0;
  if (EFI_ERROR(PciIo->Attributes(PciIo, EfiPciIoAttributeOperationGet, 0, &current))) return FALSE;
  // Saved before the enable call below, so the record keeps the attributes as they were found.
  Record->SavedAttributes = current;
  if (EFI_ERROR(PciIo->Attributes(PciIo, EfiPciIoAttributeOperationSupported, 0, &supported))) return FALSE;
  // Masked with the supported set because PCI I/O refuses an enable request that names an
  // unsupported attribute.
  return !EFI_ERROR(
      PciIo->Attributes(PciIo, EfiPciIoAttributeOperationEnable, supported & kAttributesWanted, NULL));
}

// The register base from BAR 0; 0 when it is no memory BAR or cannot be read.
UINT64 ReadRegisterBase(EFI_PCI_IO_PROTOCOL *PciIo) {
  UINT32 low = 0, high = 0;
  if (EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint32, kBar0Offset, 1, &low))) return 0;
  if ((low & 1) != 0) return 0;  // an I/O BAR
  // Type 2 in bits 1-2 marks a 64-bit BAR, whose upper half sits in the next BAR. For a 32-bit BAR
  // that register is a separate one, so high stays 0.
  if (((low >> 1) & 3) == 2 && EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint32, kBar1Offset, 1, &high)))
    return 0;
  // With low 0xF7E00004 and high 1 the type bits are masked off and the base is 0x1F7E00000.
  return ((UINT64{high} << 32) | low) & kBarAddressMask;
}

// The PCI identity and the capability registers; FALSE when an access fails or the registers
// read as all ones (nothing decodes the BAR).
BOOLEAN ReadControllerRegisters(EFI_PCI_IO_PROTOCOL *PciIo, UINT64 Base, UsbXhciRecord *Record) {
  if (EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint16, 0x00, 1, &Record->VendorId)) ||
      EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint16, 0x02, 1, &Record->DeviceId)) ||
      EFI_ERROR(
          PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, kSerialBusReleaseOffset, 1, &Record->SerialBusRelease)))
    return FALSE;
  Record->CapLength = MmioRead8(static_cast<UINTN>(Base));
  Record->HciVersion = MmioRead16(static_cast<UINTN>(Base + 0x02));
  Record->HcsParams1 = MmioRead32(static_cast<UINTN>(Base + 0x04));
  Record->HcsParams2 = MmioRead32(static_cast<UINTN>(Base + 0x08));
  Record->HcsParams3 = MmioRead32(static_cast<UINTN>(Base + 0x0C));
  Record->HccParams1 = MmioRead32(static_cast<UINTN>(Base + 0x10));
  Record->DbOff = MmioRead32(static_cast<UINTN>(Base + 0x14));
  Record->RtsOff = MmioRead32(static_cast<UINTN>(Base + 0x18));
  Record->HccParams2 = MmioRead32(static_cast<UINTN>(Base + 0x1C));
  // Checked before CapLength is used, since an all-ones value would send the operational read
  // below to a meaningless address.
  if (Record->CapLength == 0xFF || Record->HcsParams1 == 0xFFFFFFFF || Record->HccParams1 == 0xFFFFFFFF)
    return FALSE;
  // The operational registers follow the capability registers at a distance the controller itself
  // reports: CapLength 0x20 puts PAGESIZE at Base + 0x28.
  Record->OperationalBase = Base + Record->CapLength;
  Record->PageSize = MmioRead32(static_cast<UINTN>(Record->OperationalBase + kOperationalPageSize));
  Record->ContextSize = (Record->HccParams1 & kContextSize64Bit) != 0 ? 64 : 32;
  return TRUE;
}

// Asks the firmware to give up the controller, then polls until the judgement is no longer
// Waiting. The loop has no limit of its own: it relies on JudgeLegacyHandoff, which receives the
// microseconds waited so far. The outcome is not reported to the caller.
void ReleaseLegacyOwnership(UINT64 Base, UINT32 Offset) {
  const UINTN legacy = static_cast<UINTN>(Base + Offset);
  MmioWrite32(legacy, LegacyReleaseValue(MmioRead32(legacy)));
  UINT64 waited = 0;
  while (JudgeLegacyHandoff(MmioRead32(legacy), waited) == LegacyHandoffState::Waiting) {
    gServices.BootServices->Stall(kLegacyHandoffPollUs);
    waited += kLegacyHandoffPollUs;
  }
  // The legacy control register is the dword after the capability. Its SMI enables are cleared
  // whatever state ended the wait, and the other bits are written back as read.
  const UINTN control = legacy + 4;
  MmioWrite32(control, MmioRead32(control) & ~kLegacyControlSmiEnables);
}

// Runs one scan over the extended capabilities and copies the results into the record, because the
// scan result is a local that ends with this call. It needs HccParams1, so ReadControllerRegisters
// must have succeeded first.
void RecordCapabilities(UINT64 Base, UINTN Index, UsbXhciRecord *Record) {
  XhciCapabilityScan scan;
  const XhciRegisterReader reader = {ReadRegister, &Base};
  ScanXhciCapabilities(reader, Record->HccParams1, &scan);
  if (scan.Usb3xCount != 0) {
    Record->Usb3xProtocolCount = scan.Usb3xCount;
    // Each controller has its own protocol area behind the records; the pointer is set only when
    // there is something to copy.
    Record->Usb3xProtocolArea = ProtocolAreaAt(Index);
    CopyMem(Record->Usb3xProtocolArea, scan.Usb3x, scan.Usb3xCount * kXhciProtocolCapabilitySize);
  }
  if (scan.LegacySupportOffset != 0) {
    Record->LegacySupportOffset = scan.LegacySupportOffset;
    ReleaseLegacyOwnership(Base, scan.LegacySupportOffset);
  }
  if (scan.HasUsb2) CopyMem(Record->Usb2Protocol, scan.Usb2.Dwords, sizeof Record->Usb2Protocol);
  if (scan.HasUsb30) CopyMem(Record->Usb30Protocol, scan.Usb30.Dwords, sizeof Record->Usb30Protocol);
  Record->DebugCapabilityOffset = scan.DebugOffset;
}

// The plan is recomputed from the stored registers rather than kept, so PrepareOne and FinishBlock
// get the same layout for the same record.
BOOLEAN PlanOf(const UsbXhciRecord *Record, XhciMemoryPlan *Plan) {
  return !EFI_ERROR(
      PlanXhciMemory(Record->HcsParams1, Record->HcsParams2, Record->HccParams1, Record->PageSize, Plan));
}

// Steps 1 to 5 for one controller; FALSE leaves it out.
BOOLEAN PrepareOne(UINTN Index, UsbXhciRecord *Record, UINT64 *Pages) {
  EFI_PCI_IO_PROTOCOL *pciIo = UsbPciIoOf(gUsbPrep.XhciHandles[Index]);
  if (pciIo == NULL || !EnableAttributes(pciIo, Record)) return FALSE;
  const UINT64 base = ReadRegisterBase(pciIo);
  if (base == 0 || !ReadControllerRegisters(pciIo, base, Record)) return FALSE;
  // Comes before the plan, so legacy ownership is released even for a controller that is then left
  // out for its PAGESIZE or for lack of memory.
  RecordCapabilities(base, Index, Record);
  XhciMemoryPlan plan;
  if (!PlanOf(Record, &plan)) return FALSE;
  Record->Pages = plan.Pages;
  *Pages = plan.Pages;
  // In shared mode only the page count is reported; the block address stays unset until
  // CarveSharedAllocation.
  if ((gUsbPrep.GlobalData->Flags & kUsbFlagSharedXhciAllocation) != 0) return TRUE;
  const UINT64 host = AllocateHcPages(pciIo, static_cast<UINTN>(plan.Pages));
  if (host == 0) return FALSE;
  ZeroBytes(reinterpret_cast<void *>(static_cast<UINTN>(host)),
            static_cast<UINTN>(plan.Pages * kXhciPlanPageSize));
  Record->BlockHostAddress = host;
  return TRUE;
}

// One allocation on the first prepared controller, carved into the blocks in order.
void CarveSharedAllocation(UINT64 TotalPages) {
  EFI_PCI_IO_PROTOCOL *first = NULL;
  // A non-NULL table entry marks a prepared controller, and the caller runs this only with a
  // non-zero page total, so at least one exists.
  for (UINTN i = 0; i < gUsbPrep.XhciFound && first == NULL; ++i)
    if (PointerTable()[i] != NULL) first = UsbPciIoOf(gUsbPrep.XhciHandles[i]);
  // A reservation, when set, replaces the computed total, so it may be too small for all
  // controllers. The loop below then decides who gets a block.
  const UINT64 pages = gUsbPrep.ReservedPages != 0 ? gUsbPrep.ReservedPages : TotalPages;
  const UINT64 shared = AllocateHcPages(first, static_cast<UINTN>(pages));
  if (shared == 0) return;
  ZeroBytes(reinterpret_cast<void *>(static_cast<UINTN>(shared)),
            static_cast<UINTN>(pages * kXhciPlanPageSize));
  UINT64 cursor = shared;
  for (UINTN i = 0; i < gUsbPrep.XhciFound; ++i) {
    if (PointerTable()[i] == NULL) continue;
    UsbXhciRecord *record = RecordAt(i);
    // An exact fit is turned down too, so ReservedPages never reaches 0 here, which later rounds
    // would read as no reservation. With 600 pages reserved, a need of 567 leaves 33, and a next
    // controller needing 33 gets none. It keeps its record without a block, and a smaller one
    // after it may still fit.
    if (gUsbPrep.ReservedPages != 0 && gUsbPrep.ReservedPages <= record->Pages) {
      record->Pages = 0;
      continue;
    }
    if (gUsbPrep.ReservedPages != 0) gUsbPrep.ReservedPages -= static_cast<UINT32>(record->Pages);
    record->BlockHostAddress = cursor;
    cursor += record->Pages * kXhciPlanPageSize;
  }
}

// Device address, scratchpads, area addresses and the published block of one controller.
void FinishBlock(UINTN Index, UsbXhciRecord *Record) {
  EFI_PCI_IO_PROTOCOL *pciIo = UsbPciIoOf(gUsbPrep.XhciHandles[Index]);
  XhciMemoryPlan plan;
  if (pciIo == NULL || !PlanOf(Record, &plan)) return;
  const UINT64 host = Record->BlockHostAddress;
  // Host and device address are the same unless the block is mapped. Values the controller reads
  // must use device, and those the processor uses must use host.
  UINT64 device = host;
  if ((gUsbPrep.GlobalData->Flags & kUsbFlagMapXhciMemory) != 0) {
    UINTN bytes = static_cast<UINTN>(Record->Pages * kXhciPlanPageSize);
    // Map may shorten bytes to what it could cover, so the request is kept for comparison.
    const UINTN wanted = bytes;
    EFI_PHYSICAL_ADDRESS mapped = 0;
    void *mapping = NULL;
    if (EFI_ERROR(pciIo->Map(pciIo, EfiPciIoOperationBusMasterCommonBuffer, reinterpret_cast<void *>(host),
                             &bytes, &mapped, &mapping)) ||
        bytes != wanted) {
      // Not reachable by the controller as a whole: the stack allocates for itself.
      if (mapping != NULL) pciIo->Unmap(pciIo, mapping);
      Record->BlockHostAddress = 0;
      Record->Pages = 0;
      return;
    }
    device = mapped;
    Record->BlockMapping = mapping;
  }
  Record->BlockDeviceAddress = device;
  auto *block = reinterpret_cast<UINT8 *>(static_cast<UINTN>(host));
  if (plan.Scratchpads != 0) {
    auto *array = reinterpret_cast<UINT64 *>(block + plan.ScratchpadArrayOffset);
    // Fills the array with bus addresses, one buffer apart: with 4 KiB buffers, entry 2 lies 8192
    // bytes after the first buffer.
    for (UINT32 j = 0; j < plan.Scratchpads; ++j)
      array[j] = device + plan.FirstBufferOffset + UINT64{j} * plan.PageSizeBytes;
    // Entry 0 of the device context base address array is where xHCI expects the scratchpad array;
    // device slots start at entry 1.
    reinterpret_cast<UINT64 *>(block)[0] = device + plan.ScratchpadArrayOffset;
    Record->ScratchpadArray = host + plan.ScratchpadArrayOffset;
  }
  // These areas are filled in only where still 0, so an address already in the record wins over
  // the block's own.
  if (Record->CommonArea == 0) Record->CommonArea = host + kXhciCommonAreaOffset;
  if (Record->SlotArea == 0) Record->SlotArea = host + kXhciFixedBaseBytes;
  if (Record->TransferRingArea == 0) Record->TransferRingArea = host + XhciRingAreaOffset(plan);
  if (Record->ContextArea == 0) Record->ContextArea = host + XhciContextAreaOffset(plan);

  if ((gUsbPrep.GlobalData->MemoryOptions & kUsbMemoryBootServicesOnly) != 0) return;
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  EFI_HANDLE handle = gUsbPrep.XhciHandles[Index];
  void *existing = NULL;
  // Success means the handle already carries a memory block, and that one is left in place.
  if (!EFI_ERROR(bs->HandleProtocol(handle, &XhciMemoryBlockProtocolGuid, &existing))) return;
  // The protocol database keeps the pointer and makes no copy, so the interface has to live in
  // gUsbPrep and not on the stack.
  gUsbPrep.Published[Index] = {host, Record->Pages};
  bs->InstallProtocolInterface(&handle, &XhciMemoryBlockProtocolGuid, EFI_NATIVE_INTERFACE,
                               &gUsbPrep.Published[Index]);
}

}  // namespace

void PrepareXhciRecords() {
  if (gUsbPrep.ControllerArea == NULL || gUsbPrep.XhciFound == 0 || gUsbPrep.GlobalData == NULL ||
      (gUsbPrep.GlobalData->HcOptions & kUsbHcOptionXhci) == 0)
    return;
  const BOOLEAN shared = (gUsbPrep.GlobalData->Flags & kUsbFlagSharedXhciAllocation) != 0;
  UINT64 totalPages = 0;
  for (UINTN i = 0; i < gUsbPrep.XhciFound; ++i) {
    UsbXhciRecord *record = RecordAt(i);
    UINT64 pages = 0;
    if (!PrepareOne(i, record, &pages)) {
      // Wipes whatever was filled in before the failure. The pointer table entry is not written,
      // which is how the later passes skip this controller.
      ZeroBytes(record, sizeof *record);
      continue;
    }
    record->Handle = gUsbPrep.XhciHandles[i];
    PointerTable()[i] = reinterpret_cast<UINT8 *>(record);
    if (shared) totalPages += pages;
  }
  if (shared && totalPages != 0) CarveSharedAllocation(totalPages);
  // Runs after all blocks are assigned. Records without a block, such as those the reservation
  // could not serve, are passed over but stay in the pointer table.
  for (UINTN i = 0; i < gUsbPrep.XhciFound; ++i)
    if (PointerTable()[i] != NULL && RecordAt(i)->BlockHostAddress != 0) FinishBlock(i, RecordAt(i));
}
