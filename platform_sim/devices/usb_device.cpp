/*
 * Answers the descriptor queries of a USB I/O protocol from raw bytes held in memory, with no
 * transfer behind them. The constructor wires the protocol to static functions, and the query
 * functions find their device again through the owner pointer stored behind the protocol. The
 * bytes are parsed afresh on each query, so a change made through Raw() shows in the next answer.
 * Configuration, interface and endpoint queries share one walk over the configuration block, while
 * strings also depend on the language table.
 */
#include "platform_sim/devices/usb_device.h"

#include <cstring>

#include "platform_sim/devices/usb_descriptors.h"
#include "platform_sim/platform.h"

namespace sim {

UsbDevice::Descriptors UsbDevice::MassStorage(UINT16 vendorId, UINT16 productId,
                                              const std::u16string &manufacturer,
                                              const std::u16string &product, const std::u16string &serial) {
  Descriptors d;
  // String index 0 means no string, so without a serial the device descriptor agrees with the map
  // below, which then gets no entry 3.
  d.device = MakeUsbDeviceDescriptor(vendorId, productId, 0, 1, 2, serial.empty() ? 0 : 3);
  // The third and fourth bytes give the total length, low byte first: 9 + 9 + 7 + 7 = 32.
  // FromConfiguration stops at that total, so a descriptor added here stays unseen until the total
  // grows with it.
  d.configuration = {
      9, USB_DESC_TYPE_CONFIG,    32,   0,    1,    1,    0,    0x80, 50,  // one interface, bus powered
      9, USB_DESC_TYPE_INTERFACE, 0,    0,    2,    0x08, 0x06, 0x50, 0,   // mass storage, SCSI, bulk-only
      7, USB_DESC_TYPE_ENDPOINT,  0x81, 0x02, 0x00, 0x02, 0,               // bulk in, 512 bytes
      7, USB_DESC_TYPE_ENDPOINT,  0x02, 0x02, 0x00, 0x02, 0,               // bulk out
  };
  d.languages = MakeUsbLanguageTable({kUsbLanguageEnglishUs});
  d.strings[{kUsbLanguageEnglishUs, 1}] = MakeUsbStringDescriptor(manufacturer);
  d.strings[{kUsbLanguageEnglishUs, 2}] = MakeUsbStringDescriptor(product);
  if (!serial.empty()) d.strings[{kUsbLanguageEnglishUs, 3}] = MakeUsbStringDescriptor(serial);
  return d;
}

// Protocol members not set here stay null from the interface_{} initializer. The owner pointer
// holds this object's address, so the device must outlive any use of the protocol.
UsbDevice::UsbDevice(Platform &platform, Descriptors descriptors)
    : platform_(platform), descriptors_(std::move(descriptors)) {
  interface_.protocol.UsbGetDeviceDescriptor = GetDeviceDescriptor;
  interface_.protocol.UsbGetConfigDescriptor = GetConfigDescriptor;
  interface_.protocol.UsbGetInterfaceDescriptor = GetInterfaceDescriptor;
  interface_.protocol.UsbGetEndpointDescriptor = GetEndpointDescriptor;
  interface_.protocol.UsbGetStringDescriptor = GetStringDescriptor;
  interface_.protocol.UsbGetSupportedLanguages = GetSupportedLanguages;
  interface_.protocol.UsbPortReset = PortReset;
  interface_.owner = this;
}

// For the second endpoint of the MassStorage block (index 1) the walk steps from 0 to 9 to 18,
// counts the endpoint there as number 0, and returns the 7 bytes at 25.
std::vector<UINT8> UsbDevice::FromConfiguration(UINT8 type, unsigned index) const {
  const std::vector<UINT8> &block = descriptors_.configuration;
  if (block.size() < 9 || block[0] != 9 || block[1] != USB_DESC_TYPE_CONFIG) return {};
  const size_t total = block[2] | (block[3] << 8);
  // A total above the bytes held would send the walk past the end of the block; one below 9 would
  // not even cover the configuration descriptor.
  if (total < 9 || total > block.size()) return {};
  unsigned seen = 0;
  for (size_t at = 0; at + 2 <= total;) {
    const UINT8 length = block[at];
    // A length of 0 would keep the walk in place for ever, and one larger than the rest would copy
    // bytes from beyond the total.
    if (length < 2 || length > total - at) return {};
    // The && skips the increment for other types, so index counts only descriptors of the wanted
    // type.
    if (block[at + 1] == type && seen++ == index) return {block.begin() + at, block.begin() + at + length};
    at += length;
  }
  return {};
}

EFI_STATUS EFIAPI UsbDevice::GetDeviceDescriptor(EFI_USB_IO_PROTOCOL *This,
                                                 EFI_USB_DEVICE_DESCRIPTOR *Descriptor) {
  if (Descriptor == nullptr) return EFI_INVALID_PARAMETER;
  auto parsed = ParseUsbDeviceDescriptor(Of(This).descriptors_.device);
  if (!parsed) return EFI_DEVICE_ERROR;
  *Descriptor = *parsed;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UsbDevice::GetConfigDescriptor(EFI_USB_IO_PROTOCOL *This,
                                                 EFI_USB_CONFIG_DESCRIPTOR *Descriptor) {
  if (Descriptor == nullptr) return EFI_INVALID_PARAMETER;
  std::vector<UINT8> bytes = Of(This).FromConfiguration(USB_DESC_TYPE_CONFIG, 0);
  // The copy below always takes the full structure, so a shorter descriptor must stop here. Only
  // the configuration descriptor itself is handed out, not the whole block.
  if (bytes.size() != sizeof(EFI_USB_CONFIG_DESCRIPTOR)) return EFI_DEVICE_ERROR;
  std::memcpy(Descriptor, bytes.data(), sizeof *Descriptor);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UsbDevice::GetInterfaceDescriptor(EFI_USB_IO_PROTOCOL *This,
                                                    EFI_USB_INTERFACE_DESCRIPTOR *Descriptor) {
  if (Descriptor == nullptr) return EFI_INVALID_PARAMETER;
  // Position 0 is the first interface descriptor in the block; later ones can't be reached through
  // this call.
  std::vector<UINT8> bytes = Of(This).FromConfiguration(USB_DESC_TYPE_INTERFACE, 0);
  if (bytes.size() != sizeof(EFI_USB_INTERFACE_DESCRIPTOR)) return EFI_DEVICE_ERROR;
  std::memcpy(Descriptor, bytes.data(), sizeof *Descriptor);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UsbDevice::GetEndpointDescriptor(EFI_USB_IO_PROTOCOL *This, UINT8 Index,
                                                   EFI_USB_ENDPOINT_DESCRIPTOR *Descriptor) {
  if (Descriptor == nullptr || Index > 15) return EFI_INVALID_PARAMETER;
  std::vector<UINT8> bytes = Of(This).FromConfiguration(USB_DESC_TYPE_ENDPOINT, Index);
  // With the two endpoints of MassStorage, Index 2 ends here.
  if (bytes.empty()) return EFI_NOT_FOUND;
  if (bytes.size() != sizeof(EFI_USB_ENDPOINT_DESCRIPTOR)) return EFI_DEVICE_ERROR;
  std::memcpy(Descriptor, bytes.data(), sizeof *Descriptor);
  return EFI_SUCCESS;
}

// The language is checked before the index, so an unlisted language gives EFI_UNSUPPORTED even
// when the map holds a string for it, and a listed one without that index gives EFI_NOT_FOUND.
// *String is written only on success.
EFI_STATUS EFIAPI UsbDevice::GetStringDescriptor(EFI_USB_IO_PROTOCOL *This, UINT16 LangID, UINT8 StringID,
                                                 CHAR16 **String) {
  if (String == nullptr || StringID == 0) return EFI_NOT_FOUND;
  UsbDevice &self = Of(This);
  auto languages = ParseUsbLanguageTable(self.descriptors_.languages);
  if (!languages) return EFI_DEVICE_ERROR;
  bool supported = false;
  for (UINT16 id : *languages) supported = supported || id == LangID;
  if (!supported) return EFI_UNSUPPORTED;
  auto raw = self.descriptors_.strings.find({LangID, StringID});
  if (raw == self.descriptors_.strings.end()) return EFI_NOT_FOUND;
  auto text = ParseUsbStringDescriptor(raw->second);
  if (!text) return EFI_DEVICE_ERROR;
  // A pool string the caller frees, as the bus driver hands it out.
  void *copy = nullptr;
  // The extra unit is the terminating zero, which c_str() supplies: a three-character text takes 8
  // bytes.
  const size_t bytes = (text->size() + 1) * sizeof(CHAR16);
  if (self.platform_.BootServices()->AllocatePool(EfiBootServicesData, bytes, &copy) != EFI_SUCCESS)
    return EFI_OUT_OF_RESOURCES;
  std::memcpy(copy, text->c_str(), bytes);
  *String = static_cast<CHAR16 *>(copy);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UsbDevice::GetSupportedLanguages(EFI_USB_IO_PROTOCOL *This, UINT16 **LangIDTable,
                                                   UINT16 *TableSize) {
  if (LangIDTable == nullptr || TableSize == nullptr) return EFI_INVALID_PARAMETER;
  UsbDevice &self = Of(This);
  auto languages = ParseUsbLanguageTable(self.descriptors_.languages);
  if (!languages) return EFI_DEVICE_ERROR;
  // The caller gets a pointer into this member, so the device keeps ownership and the next call
  // replaces the table. The size is in bytes: one language gives 2.
  self.languageTable_ = *languages;
  *LangIDTable = self.languageTable_.data();
  *TableSize = static_cast<UINT16>(self.languageTable_.size() * sizeof(UINT16));
  return EFI_SUCCESS;
}

// There is no port state to reset, and the descriptors stay as they are.
EFI_STATUS EFIAPI UsbDevice::PortReset(EFI_USB_IO_PROTOCOL *) {
  return EFI_SUCCESS;
}

}  // namespace sim
