/*
 * Derives an identity text for a boot device by trying a table of providers until one returns a
 * nonzero length. The serial providers ask the disk itself through ATA identify data, the USB
 * string descriptor or an NVMe admin command; the legacy ones work from the device's BBS entry. A
 * provider that does not apply or fails leaves an empty text and returns 0, which is what lets
 * FirstProvidedText go on to the next. The texts are compared as identities, so a change to their
 * format or to the table's order gives known devices new names.
 */
#include "boot_manager/core/boot_devices/device_names.h"

#include "boot_manager/core/boot_devices/boot_device_list.h"
#include "boot_manager/core/boot_devices/descriptions.h"
#include "boot_manager/core/boot_devices/device_path_walk.h"
#include "boot_manager/core/boot_devices/identity_text.h"
#include "boot_manager/core/boot_devices/whole_disk.h"
#include "firmware_support/cpu_access.h"
#include "firmware_support/memory.h"
#include "firmware_support/pool.h"
#include "firmware_support/print/format.h"
#include "firmware_support/services.h"
#include "firmware_support/uefi/protocols/disk_info.h"
#include "firmware_support/uefi/protocols/nvme_pass_thru.h"
#include "firmware_support/uefi/protocols/pci_io.h"
#include "firmware_support/uefi/protocols/usb_io.h"

namespace {

// Nothing is said about the device: an empty text.
UINTN Nothing(CHAR16 *Buffer, UINTN BufferChars) {
  if (BufferChars > 0) Buffer[0] = 0;
  return 0;
}

// The formatter takes the buffer size in bytes, hence the multiplication; %a reads Serial as
// zero-terminated 8-bit text.
UINTN FormatSerial(const CHAR8 *Serial, CHAR16 *Buffer, UINTN BufferChars) {
  return FormatToWide(Buffer, BufferChars * sizeof(CHAR16), u"%a", Serial);
}

template <typename T>
T *ProtocolOf(EFI_HANDLE Handle, const EFI_GUID &Guid) {
  void *iface = NULL;
  // A NULL handle is answered here, so callers can pass on the result of a lookup without checking
  // it first.
  if (Handle == NULL || EFI_ERROR(gServices.BootServices->HandleProtocol(Handle, &Guid, &iface))) return NULL;
  return static_cast<T *>(iface);
}

BOOLEAN SameGuid(const EFI_GUID &A, const EFI_GUID &B) {
  return CompareBytes(&A, &B, sizeof(EFI_GUID)) == 0;
}

// Same bus, device, function, class, subclass and IBV words: entries for one device.
BOOLEAN SameBbsDevice(const BBS_TABLE *A, const BBS_TABLE *B) {
  return A->Bus == B->Bus && A->Device == B->Device && A->Function == B->Function && A->Class == B->Class &&
         A->SubClass == B->SubClass && A->IBV1 == B->IBV1 && A->IBV2 == B->IBV2;
}

// Finds the PCI device by asking each PCI I/O handle for its location until one matches. The
// callers' BBS entries carry no segment number, so segment 0 is assumed.
EFI_PCI_IO_PROTOCOL *PciIoAt(UINT32 Bus, UINT32 Device, UINT32 Function) {
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  UINTN count = 0;
  EFI_HANDLE *handles = NULL;
  if (EFI_ERROR(bs->LocateHandleBuffer(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, NULL, &count, &handles)))
    return NULL;
  EFI_PCI_IO_PROTOCOL *found = NULL;
  for (UINTN i = 0; i < count && found == NULL; ++i) {
    auto *pciIo = ProtocolOf<EFI_PCI_IO_PROTOCOL>(handles[i], EFI_PCI_IO_PROTOCOL_GUID);
    UINTN segment = 0, bus = 0, device = 0, function = 0;
    if (pciIo == NULL || EFI_ERROR(pciIo->GetLocation(pciIo, &segment, &bus, &device, &function))) continue;
    if (segment == 0 && bus == Bus && device == Device && function == Function) found = pciIo;
  }
  // This frees the array of handles; the interface in found belongs to its handle and stays
  // usable.
  PoolFree(handles);
  return found;
}

}  // namespace

// Order decides the name: a serial number wins over the controller's description. The two
// providers before the NULL need a BBS entry and return 0 without one.
const DeviceTextProvider DeviceNameProviders[] = {
    AtaSerialName, UsbSerialName,      NvmeSerialName, ControllerDescription,
    LegacyPciName, BbsDescriptionName, NULL,
};

UINTN AtaSerialName(const NamedDevice *Device, CHAR16 *Buffer, UINTN BufferChars) {
  auto *diskInfo =
      ProtocolOf<EFI_DISK_INFO_PROTOCOL>(WholeDiskOf(Device->DeviceHandle), EFI_DISK_INFO_PROTOCOL_GUID);
  if (diskInfo == NULL) return Nothing(Buffer, BufferChars);
  // The serial offset used below holds for ATA identify data; other interfaces return data laid
  // out differently, so they are turned away.
  if (!SameGuid(diskInfo->Interface, EFI_DISK_INFO_IDE_INTERFACE_GUID) &&
      !SameGuid(diskInfo->Interface, EFI_DISK_INFO_AHCI_INTERFACE_GUID))
    return Nothing(Buffer, BufferChars);
  UINT8 identify[kAtaIdentifyDataSize] = {};
  // Goes in as the buffer's capacity and comes back as the size of the data; the clamp below keeps
  // a larger value from reaching past identify.
  UINT32 size = sizeof identify;
  if (EFI_ERROR(diskInfo->Identify(diskInfo, identify, &size))) return Nothing(Buffer, BufferChars);
  CHAR8 serial[kSerialTextSize];
  // The field as the disk stores it: its characters come in byte-swapped pairs, and the name is
  // an identity, not a text for people, so it is kept as read.
  if (!AtaSerialText(identify, size < sizeof identify ? size : sizeof identify, serial))
    return Nothing(Buffer, BufferChars);
  return FormatSerial(serial, Buffer, BufferChars);
}

UINTN UsbSerialName(const NamedDevice *Device, CHAR16 *Buffer, UINTN BufferChars) {
  auto *usbIo = ProtocolOf<EFI_USB_IO_PROTOCOL>(WholeDiskOf(Device->DeviceHandle), EFI_USB_IO_PROTOCOL_GUID);
  if (usbIo == NULL) return Nothing(Buffer, BufferChars);
  EFI_USB_DEVICE_DESCRIPTOR descriptor = {};
  // In a USB device descriptor, string index 0 means that the device has no such string.
  if (EFI_ERROR(usbIo->UsbGetDeviceDescriptor(usbIo, &descriptor)) || descriptor.StrSerialNumber == 0)
    return Nothing(Buffer, BufferChars);
  CHAR16 *serial = NULL;
  if (EFI_ERROR(
          usbIo->UsbGetStringDescriptor(usbIo, kUsbLanguageEnglishUs, descriptor.StrSerialNumber, &serial)) ||
      serial == NULL)
    return Nothing(Buffer, BufferChars);
  const UINTN length = CopyWideText(serial, Buffer, BufferChars);
  // The string was allocated by the USB driver for the caller, so it is freed once CopyWideText
  // has copied it, cut to the buffer if need be.
  gServices.BootServices->FreePool(serial);
  return length;
}

// Reads the serial from the controller's identify data. The namespace's own handle is not asked:
// its path leads to the controller, which carries the pass-through protocol.
UINTN NvmeSerialName(const NamedDevice *Device, CHAR16 *Buffer, UINTN BufferChars) {
  UINTN pathSize = 0;
  const EFI_DEVICE_PATH_PROTOCOL *path = DevicePathOfHandle(Device->DeviceHandle, &pathSize);
  const EFI_DEVICE_PATH_PROTOCOL *last = LastMessagingNode(path, pathSize);
  // Also covers a handle without a device path: path is then NULL and LastMessagingNode returns
  // NULL.
  if (last == NULL || last->SubType != MSG_NVME_NAMESPACE_DP) return Nothing(Buffer, BufferChars);

  // LocateDevicePath moves this pointer past the part it matched; the path itself is not written
  // to, which makes the const_cast acceptable.
  EFI_DEVICE_PATH_PROTOCOL *remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(path);
  EFI_HANDLE controller = NULL;
  if (EFI_ERROR(gServices.BootServices->LocateDevicePath(&EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL_GUID, &remaining,
                                                         &controller)))
    return Nothing(Buffer, BufferChars);
  auto *passThru =
      ProtocolOf<EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL>(controller, EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL_GUID);
  if (passThru == NULL) return Nothing(Buffer, BufferChars);

  auto *identify = static_cast<UINT8 *>(PoolAllocZeroed(kNvmeIdentifyDataSize));
  if (identify == NULL) return Nothing(Buffer, BufferChars);
  EFI_NVM_EXPRESS_COMMAND command = {};
  command.Cdw0 = NVME_ADMIN_IDENTIFY_CMD;
  // The command asks about the controller, so it names no namespace.
  command.Nsid = 0;
  command.Cdw10 = NVME_IDENTIFY_CNS_CONTROLLER;
  // Cdw10 selects the controller structure, and the driver takes it into account only when this
  // flag marks it as valid.
  command.Flags = CDW10_VALID;
  EFI_NVM_EXPRESS_COMPLETION completion = {};
  EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET packet = {};
  packet.CommandTimeout = 10000000;  // one second in 100 ns units
  packet.TransferBuffer = identify;
  packet.TransferLength = kNvmeIdentifyDataSize;
  packet.QueueType = NVME_ADMIN_QUEUE;
  packet.NvmeCmd = &command;
  packet.NvmeCompletion = &completion;
  // Starting from the empty result lets a failed command fall through to the PoolFree below.
  UINTN length = Nothing(Buffer, BufferChars);
  CHAR8 serial[kSerialTextSize];
  // With a NULL event the call blocks until the command is done, so the packet, command and
  // completion can live on the stack.
  if (!EFI_ERROR(passThru->PassThru(passThru, 0, &packet, NULL)) &&
      NvmeSerialText(
          identify,
          packet.TransferLength < kNvmeIdentifyDataSize ? packet.TransferLength : kNvmeIdentifyDataSize,
          serial))
    length = FormatSerial(serial, Buffer, BufferChars);
  PoolFree(identify);
  return length;
}

// Builds the name from the PCI ids and a count that tells apart several entries of one device.
// Vendor 0x8086 and device 0x2922 read as 0x29228086, so the second of two adjacent entries is
// named "29228086;1".
UINTN LegacyPciName(const NamedDevice *Device, CHAR16 *Buffer, UINTN BufferChars) {
  const BBS_TABLE *entry = Device->BbsEntry;
  if (entry == NULL || Device->BbsIndex == kNoBbsIndex) return Nothing(Buffer, BufferChars);
  EFI_PCI_IO_PROTOCOL *pciIo = PciIoAt(entry->Bus, entry->Device, entry->Function);
  if (pciIo == NULL) return Nothing(Buffer, BufferChars);
  UINT32 ids = 0;
  if (EFI_ERROR(pciIo->Pci.Read(pciIo, EfiPciIoWidthUint32, PCI_VENDOR_ID_OFFSET, 1, &ids)))
    return Nothing(Buffer, BufferChars);
  // Entries of one table are contiguous: the ones right before this one, back to index 0.
  UINTN sameBefore = 0;
  // The index is signed so that the loop can end below 0. For BbsIndex 5 the first step has index
  // 4 and looks at entry - 1. A different device in between ends the run, and ignored entries
  // count as well.
  for (INT32 index = Device->BbsIndex - 1; index >= 0; --index) {
    const BBS_TABLE *earlier = entry - (Device->BbsIndex - index);
    if (!SameBbsDevice(earlier, entry)) break;
    ++sameBefore;
  }
  return FormatToWide(Buffer, BufferChars * sizeof(CHAR16), u"%x;%x", ids, static_cast<UINT32>(sameBefore));
}

UINTN BbsDescriptionName(const NamedDevice *Device, CHAR16 *Buffer, UINTN BufferChars) {
  const BBS_TABLE *entry = Device->BbsEntry;
  if (entry == NULL || BufferChars == 0) return Nothing(Buffer, BufferChars);
  // Segment 0xF000 with offset 0x1234 gives 0xF1234. A sum of 0 is taken as no description.
  const UINTN address = static_cast<UINTN>(entry->DescStringSegment) * 16 + entry->DescStringOffset;
  if (address == 0) return Nothing(Buffer, BufferChars);
  // Real-mode memory, read through the hardware seam; the text ends at its zero byte, within
  // the buffer.
  UINTN length = 0;
  // The + 1 keeps room for the terminator; BufferChars is at least 1 here because 0 was turned
  // away above.
  while (length + 1 < BufferChars) {
    const UINT8 c = MmioRead8(address + length);
    if (c == 0) break;
    Buffer[length++] = c;
  }
  Buffer[length] = 0;
  // A text of blanks alone trims to length 0 and so counts as no name.
  return TrimTrailingBlanks(Buffer);
}

UINTN FirstProvidedText(const DeviceTextProvider *Providers, const NamedDevice *Device, CHAR16 *Buffer,
                        UINTN BufferChars) {
  for (const DeviceTextProvider *provider = Providers; *provider != NULL; ++provider) {
    // Providers share one buffer, so whatever an unsuccessful one left there is overwritten by the
    // next or cleared at the end.
    const UINTN length = (*provider)(Device, Buffer, BufferChars);
    if (length != 0) return length;
  }
  return Nothing(Buffer, BufferChars);
}

UINTN DeviceName(const NamedDevice *Device, CHAR16 *Buffer, UINTN BufferChars) {
  return FirstProvidedText(DeviceNameProviders, Device, Buffer, BufferChars);
}
