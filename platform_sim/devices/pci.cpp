/*
 * Models PCI functions in memory and serves them through the PCI I/O protocol and through ECAM
 * offsets. PciBus builds each function's registers, write masks, BAR storage and device path
 * before it publishes a handle. Protocol calls go from This to their PciFunction; BAR accesses
 * then reach byte vectors, while config accesses use the ReadConfig and WriteConfig that ECAM
 * shares. The command register alone holds the I/O, memory and bus master attributes, so config
 * writes and attribute calls see each other's changes. Handles appear on Publish, or on
 * EnumerateRoot when functions are deferred.
 */
#include "platform_sim/devices/pci.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "firmware_support/uefi/device_path.h"

namespace sim {

namespace {

constexpr uint32_t kConfigSize = 4096;
// These three attributes live in bits 0-2 of the command register and are masked out of
// other_attributes_, so there is no second copy to go stale.
constexpr uint64_t kCommandAttributes =
    EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER;
// AllocateBuffer refuses a request that has a bit outside this set.
constexpr uint64_t kAllocateBufferAttributes = 0x0080 | 0x0800 | EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE;

// Stores the low byte first and ignores write_mask_, so setup and attribute changes can reach bits
// that WriteConfig would keep.
void Put16(std::array<uint8_t, 4096> &config, uint32_t offset, uint16_t value) {
  config[offset] = static_cast<uint8_t>(value);
  config[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void Put32(std::array<uint8_t, 4096> &config, uint32_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) config[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t Get32(const std::array<uint8_t, 4096> &config, uint32_t offset) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(config[offset + i]) << (8 * i);
  return value;
}

// The length field counts the 4-byte header as well, low byte first. The PCI node for device 31,
// function 2 comes out as 01 01 06 00 02 1F.
void AppendNode(std::vector<uint8_t> &path, uint8_t type, uint8_t sub_type, const void *payload,
                size_t size) {
  const size_t length = 4 + size;
  path.push_back(type);
  path.push_back(sub_type);
  path.push_back(static_cast<uint8_t>(length));
  path.push_back(static_cast<uint8_t>(length >> 8));
  auto bytes = static_cast<const uint8_t *>(payload);
  path.insert(path.end(), bytes, bytes + size);
}

// A path ends in one such node, so Add strips the parent's copy before it extends the path.
void AppendEnd(std::vector<uint8_t> &path) {
  AppendNode(path, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, nullptr, 0);
}

// Gives 4096 for 3000, returns a power of two unchanged, and gives 1 for 0.
uint64_t RoundUpPowerOfTwo(uint64_t value) {
  uint64_t p = 1;
  while (p < value) p <<= 1;
  return p;
}

// --- PCI I/O protocol members.

PciFunction &Owner(EFI_PCI_IO_PROTOCOL *self);

// How a width walks the two sides of a transfer: plain widths step both, FIFO widths hold the
// address, fill widths hold the buffer.
struct Access {
  size_t size;        // bytes per element
  bool step_address;  // false for FIFO widths
  bool step_buffer;   // false for fill widths
};

bool Decode(EFI_PCI_IO_PROTOCOL_WIDTH width, Access &access) {
  if (width >= EfiPciIoWidthMaximum) return false;
  // The widths come in groups of four, from 8 to 64 bits, so the low two bits are the log2 of the
  // element size. EfiPciIoWidthFifoUint32 is 6: 6 & 3 = 2, and 1 << 2 = 4 bytes.
  access.size = size_t{1} << (width & 3);
  access.step_address = !(width >= EfiPciIoWidthFifoUint8 && width <= EfiPciIoWidthFifoUint64);
  access.step_buffer = width < EfiPciIoWidthFillUint8;
  return true;
}

// Checks that Count elements from Offset stay inside a space of `limit` bytes.
bool InRange(const Access &access, uint64_t offset, UINTN count, uint64_t limit) {
  // An empty transfer is accepted up to and including the end of the space.
  if (count == 0) return offset <= limit;
  const uint64_t span = access.step_address ? access.size : 0;
  if (offset > limit || access.size > limit - offset) return false;
  // A FIFO transfer uses the same address for each element, so if one element fits, the count does
  // not matter.
  if (span == 0) return true;
  // Divides instead of multiplying so that a huge count cannot overflow. With limit 0x100, offset
  // 0xF0 and 4-byte elements, (0x100 - 0xF0 - 4) / 4 = 3, so the count may be at most 4.
  return (count - 1) <= (limit - offset - access.size) / span;
}

// Checks width, alignment and the whole range first, then moves one element at a time through read
// or write_fn, so a refused request changes nothing. A FillUint32 write of 4 elements at 0x10
// stores the same buffer value at 0x10, 0x14, 0x18 and 0x1C.
template <typename ReadFn, typename WriteFn>
EFI_STATUS Transfer(bool write, EFI_PCI_IO_PROTOCOL_WIDTH width, uint64_t offset, UINTN count, void *buffer,
                    uint64_t limit, ReadFn read, WriteFn write_fn) {
  Access access;
  if (buffer == nullptr || !Decode(width, access)) return EFI_INVALID_PARAMETER;
  if ((offset & (access.size - 1)) != 0) return EFI_UNSUPPORTED;
  if (!InRange(access, offset, count, limit)) return EFI_UNSUPPORTED;
  auto bytes = static_cast<uint8_t *>(buffer);
  for (UINTN i = 0; i < count; ++i) {
    const uint64_t at = offset + (access.step_address ? i * access.size : 0);
    uint8_t *element = bytes + (access.step_buffer ? i * access.size : 0);
    if (write) {
      // Starts at zero because a narrow element fills only its own bytes. They land in the low end
      // of the value on a little-endian host, which this copy relies on.
      uint64_t value = 0;
      std::memcpy(&value, element, access.size);
      write_fn(at, access.size, value);
    } else {
      uint64_t value = read(at, access.size);
      std::memcpy(element, &value, access.size);
    }
  }
  return EFI_SUCCESS;
}

// The offset counts from the start of the BAR's storage. The address programmed into the BAR and
// the decode bits of the command register play no part here.
EFI_STATUS BarTransfer(PciFunction &fn, bool io, bool write, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8 bar,
                       uint64_t offset, UINTN count, void *buffer) {
  if (bar >= 6) return EFI_INVALID_PARAMETER;
  const PciBarKind kind = fn.BarKind(bar);
  // Memory BARs answer only to the Mem members and I/O BARs only to the Io members; a slot without
  // a BAR answers to neither.
  if (kind == PciBarKind::None || (kind == PciBarKind::Io) != io) return EFI_INVALID_PARAMETER;
  std::vector<uint8_t> &store = fn.Bar(bar);
  return Transfer(
      write, width, offset, count, buffer, store.size(),
      [&](uint64_t at, size_t size) {
        uint64_t value = 0;
        std::memcpy(&value, store.data() + at, size);
        return value;
      },
      [&](uint64_t at, size_t size, uint64_t value) { std::memcpy(store.data() + at, &value, size); });
}

EFI_STATUS EFIAPI MemRead(EFI_PCI_IO_PROTOCOL *self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8 bar,
                          UINT64 offset, UINTN count, void *buffer) {
  return BarTransfer(Owner(self), false, false, width, bar, offset, count, buffer);
}
EFI_STATUS EFIAPI MemWrite(EFI_PCI_IO_PROTOCOL *self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8 bar,
                           UINT64 offset, UINTN count, void *buffer) {
  return BarTransfer(Owner(self), false, true, width, bar, offset, count, buffer);
}
EFI_STATUS EFIAPI IoRead(EFI_PCI_IO_PROTOCOL *self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8 bar, UINT64 offset,
                         UINTN count, void *buffer) {
  return BarTransfer(Owner(self), true, false, width, bar, offset, count, buffer);
}
EFI_STATUS EFIAPI IoWrite(EFI_PCI_IO_PROTOCOL *self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8 bar,
                          UINT64 offset, UINTN count, void *buffer) {
  return BarTransfer(Owner(self), true, true, width, bar, offset, count, buffer);
}

// Goes through ReadConfig and WriteConfig element by element, so write masks and BAR normalization
// apply to protocol writes just as they do to ECAM writes.
EFI_STATUS ConfigTransfer(PciFunction &fn, bool write, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset,
                          UINTN count, void *buffer) {
  return Transfer(
      write, width, offset, count, buffer, kConfigSize,
      [&](uint64_t at, size_t size) {
        return fn.ReadConfig(static_cast<uint32_t>(at), static_cast<uint8_t>(size));
      },
      [&](uint64_t at, size_t size, uint64_t value) {
        fn.WriteConfig(static_cast<uint32_t>(at), static_cast<uint8_t>(size), value);
      });
}

EFI_STATUS EFIAPI PciRead(EFI_PCI_IO_PROTOCOL *self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset,
                          UINTN count, void *buffer) {
  return ConfigTransfer(Owner(self), false, width, offset, count, buffer);
}
EFI_STATUS EFIAPI PciWrite(EFI_PCI_IO_PROTOCOL *self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset,
                           UINTN count, void *buffer) {
  return ConfigTransfer(Owner(self), true, width, offset, count, buffer);
}

// Reads at least once, then stalls 10 us (100 units) between reads until the masked value matches
// or the delay is used up. A delay of 250 without a match takes four reads and three stalls before
// EFI_TIMEOUT. FIFO and fill widths are refused.
EFI_STATUS Poll(EFI_PCI_IO_PROTOCOL *self, bool io, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8 bar, UINT64 offset,
                UINT64 mask, UINT64 value, UINT64 delay, UINT64 *result, EFI_BOOT_SERVICES *boot_services) {
  if (result == nullptr || width > EfiPciIoWidthUint64) return EFI_INVALID_PARAMETER;
  PciFunction &fn = Owner(self);
  uint64_t waited = 0;  // in 100 ns units, as Delay is
  for (;;) {
    *result = 0;
    // A narrow read fills only the low bytes, so the result is cleared first to keep old upper
    // bytes out of the comparison.
    EFI_STATUS status = BarTransfer(fn, io, false, width, bar, offset, 1, result);
    if (EFI_ERROR(status)) return status;
    // A zero delay asks for a single read, which succeeds whether or not the value matches.
    if (delay == 0 || (*result & mask) == value) return EFI_SUCCESS;
    // Without boot services there is no way to stall, so a first read that misses ends the poll.
    if (waited >= delay || boot_services == nullptr) return EFI_TIMEOUT;
    boot_services->Stall(10);
    waited += 100;
  }
}

// Declared ahead of its definition, which needs PciIoAccess.
EFI_BOOT_SERVICES *BootServicesOf(PciFunction &fn);

EFI_STATUS EFIAPI PollMem(EFI_PCI_IO_PROTOCOL *self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8 bar,
                          UINT64 offset, UINT64 mask, UINT64 value, UINT64 delay, UINT64 *result) {
  return Poll(self, false, width, bar, offset, mask, value, delay, result, BootServicesOf(Owner(self)));
}
EFI_STATUS EFIAPI PollIo(EFI_PCI_IO_PROTOCOL *self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8 bar, UINT64 offset,
                         UINT64 mask, UINT64 value, UINT64 delay, UINT64 *result) {
  return Poll(self, true, width, bar, offset, mask, value, delay, result, BootServicesOf(Owner(self)));
}

// Copies between two memory BARs or within one. Both ranges are checked before a byte moves, and
// memmove keeps overlapping ranges in the same BAR correct.
EFI_STATUS EFIAPI CopyMemMember(EFI_PCI_IO_PROTOCOL *self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8 dest_bar,
                                UINT64 dest_offset, UINT8 src_bar, UINT64 src_offset, UINTN count) {
  PciFunction &fn = Owner(self);
  Access access;
  if (!Decode(width, access) || width > EfiPciIoWidthUint64 || dest_bar >= 6 || src_bar >= 6)
    return EFI_INVALID_PARAMETER;
  for (UINT8 bar : {dest_bar, src_bar})
    if (fn.BarKind(bar) == PciBarKind::None || fn.BarKind(bar) == PciBarKind::Io)
      return EFI_INVALID_PARAMETER;
  std::vector<uint8_t> &dest = fn.Bar(dest_bar);
  std::vector<uint8_t> &src = fn.Bar(src_bar);
  if (!InRange(access, dest_offset, count, dest.size()) || !InRange(access, src_offset, count, src.size()))
    return EFI_UNSUPPORTED;
  if (count != 0) std::memmove(dest.data() + dest_offset, src.data() + src_offset, count * access.size);
  return EFI_SUCCESS;
}

// Device addresses equal host addresses, so no bounce buffer is needed and *bytes stays as
// requested: the full length is mapped. The host pointer doubles as the mapping token.
EFI_STATUS EFIAPI Map(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_OPERATION operation, void *host,
                      UINTN *bytes, EFI_PHYSICAL_ADDRESS *device, void **mapping) {
  if (operation >= EfiPciIoOperationMaximum || host == nullptr || bytes == nullptr || device == nullptr ||
      mapping == nullptr)
    return EFI_INVALID_PARAMETER;
  *device = reinterpret_cast<uintptr_t>(host);
  *mapping = host;
  return EFI_SUCCESS;
}

// Map allocates and copies nothing, so there is nothing to release or write back.
EFI_STATUS EFIAPI Unmap(EFI_PCI_IO_PROTOCOL *, void *) {
  return EFI_SUCCESS;
}

// The allocation type is ignored and the pages may land anywhere. *host is written only on
// success.
EFI_STATUS EFIAPI AllocateBuffer(EFI_PCI_IO_PROTOCOL *self, EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE type,
                                 UINTN pages, void **host, UINT64 attributes) {
  if (host == nullptr || (type != EfiBootServicesData && type != EfiRuntimeServicesData))
    return EFI_INVALID_PARAMETER;
  if ((attributes & ~kAllocateBufferAttributes) != 0) return EFI_UNSUPPORTED;
  EFI_BOOT_SERVICES *bs = BootServicesOf(Owner(self));
  if (bs == nullptr) return EFI_OUT_OF_RESOURCES;
  EFI_PHYSICAL_ADDRESS address = 0;
  EFI_STATUS status = bs->AllocatePages(AllocateAnyPages, type, pages, &address);
  if (!EFI_ERROR(status)) *host = reinterpret_cast<void *>(address);
  return status;
}

EFI_STATUS EFIAPI FreeBuffer(EFI_PCI_IO_PROTOCOL *self, UINTN pages, void *host) {
  EFI_BOOT_SERVICES *bs = BootServicesOf(Owner(self));
  if (host == nullptr) return EFI_INVALID_PARAMETER;
  if (bs == nullptr) return EFI_NOT_FOUND;
  return bs->FreePages(reinterpret_cast<uintptr_t>(host), pages);
}

EFI_STATUS EFIAPI Flush(EFI_PCI_IO_PROTOCOL *) {
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetLocation(EFI_PCI_IO_PROTOCOL *self, UINTN *segment, UINTN *bus, UINTN *device,
                              UINTN *function) {
  if (segment == nullptr || bus == nullptr || device == nullptr || function == nullptr)
    return EFI_INVALID_PARAMETER;
  const PciLocation at = Owner(self).Location();
  *segment = at.segment, *bus = at.bus, *device = at.device, *function = at.function;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AttributesMember(EFI_PCI_IO_PROTOCOL *self,
                                   EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION operation, UINT64 attributes,
                                   UINT64 *result) {
  return Owner(self).AttributeOperation(operation, attributes, result);
}

EFI_STATUS EFIAPI GetBarAttributes(EFI_PCI_IO_PROTOCOL *, UINT8, UINT64 *, void **) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetBarAttributes(EFI_PCI_IO_PROTOCOL *, UINT64, UINT8, UINT64 *, UINT64 *) {
  return EFI_UNSUPPORTED;
}

}  // namespace

// The PCI I/O instance is the first member of PciIoInstance, so This leads back to its owner.
struct PciIoAccess {
  static PciFunction &OwnerOf(EFI_PCI_IO_PROTOCOL *self);
  static EFI_BOOT_SERVICES *BootServices(PciFunction &fn);
};

namespace {
PciFunction &Owner(EFI_PCI_IO_PROTOCOL *self) {
  return PciIoAccess::OwnerOf(self);
}
EFI_BOOT_SERVICES *BootServicesOf(PciFunction &fn) {
  return PciIoAccess::BootServices(fn);
}
}  // namespace

// --- PciRootBridge / PciFunction.

const EFI_DEVICE_PATH_PROTOCOL *PciRootBridge::DevicePath() const {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(path_.data());
}

PciFunction::~PciFunction() = default;

const EFI_DEVICE_PATH_PROTOCOL *PciFunction::DevicePath() const {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(path_.data());
}

EFI_PCI_IO_PROTOCOL *PciFunction::PciIo() {
  return &io_.protocol;
}

// An access that does not fit in the 4096 bytes reads as all ones, as an absent PCI device does: 2
// bytes give 0xFFFF. Widths of 8 and more get their own case because shifting a 64-bit value by 64
// is undefined.
uint64_t PciFunction::ReadConfig(uint32_t offset, uint8_t width) const {
  if (width == 0 || width > 8 || offset >= kConfigSize || width > kConfigSize - offset)
    return width >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * width)) - 1;
  uint64_t value = 0;
  for (uint8_t i = 0; i < width; ++i) value |= static_cast<uint64_t>(config_[offset + i]) << (8 * i);
  return value;
}

// Merges the value through write_mask_, then rebuilds the BARs and the ROM register from their
// sizes, whatever offset was written. An access that does not fit in the space is dropped.
void PciFunction::WriteConfig(uint32_t offset, uint8_t width, uint64_t value) {
  if (width == 0 || width > 8 || offset >= kConfigSize || width > kConfigSize - offset) return;
  for (uint8_t i = 0; i < width; ++i) {
    const uint8_t mask = write_mask_[offset + i];
    const uint8_t byte = static_cast<uint8_t>(value >> (8 * i));
    // Bits outside the mask keep their old value: old 0x10, mask 0x07 and written 0xFF give 0x17.
    config_[offset + i] = static_cast<uint8_t>((config_[offset + i] & ~mask) | (byte & mask));
  }
  // BARs decode only the address bits their size leaves; the low bits name the BAR kind.
  const unsigned bar_count = IsBridge() ? 2 : 6;
  for (unsigned i = 0; i < bar_count; ++i) {
    const PciBarSpec &bar = bars_[i];
    const uint32_t at = 0x10 + 4 * i;
    // When the slot after a 64-bit BAR is None, this leaves its upper address bits as written.
    if (bar.kind == PciBarKind::None) continue;
    uint32_t reg = Get32(config_, at);
    // This mask is what makes BAR sizing work: writing 0xFFFFFFFF to a 0x4000-byte 32-bit memory
    // BAR leaves 0xFFFFC000, from which software derives the size.
    const uint32_t size_mask = static_cast<uint32_t>(~(bar.size - 1));
    switch (bar.kind) {
      case PciBarKind::Io:
        // Bit 0 marks I/O space. A 0x20-byte BAR written with 0xFFFFFFFF reads back as 0xFFFFFFE1.
        reg = (reg & size_mask & ~0x3u) | 0x1;
        break;
      case PciBarKind::Memory32:
        reg = reg & size_mask & ~0xFu;
        break;
      case PciBarKind::Memory64:
        reg = (reg & size_mask & ~0xFu) | 0x4;
        // Up to 4 GiB the upper register is all address bits and needs no masking. At 8 GiB the
        // low mask is 0 and the upper mask is 0xFFFFFFFE.
        if (bar.size > 0x100000000ULL) {
          Put32(config_, at + 4, Get32(config_, at + 4) & static_cast<uint32_t>(~(bar.size - 1) >> 32));
        }
        break;
      case PciBarKind::None:
        break;
    }
    Put32(config_, at, reg);
  }
  if (!option_rom_.empty()) {
    const uint32_t at = IsBridge() ? 0x38 : 0x30;
    // ROM address bits start at bit 11, hence the 2048-byte minimum. A 3000-byte image sizes as
    // 4096, so the register keeps the bits in 0xFFFFF001: the address and the enable bit.
    const uint64_t size = RoundUpPowerOfTwo(std::max<uint64_t>(option_rom_.size(), 2048));
    Put32(config_, at, Get32(config_, at) & (static_cast<uint32_t>(~(size - 1)) | 0x1));
  }
}

// Rebuilt from the command register on each call, so a config write that sets bit 2 shows up as
// bus master at once.
uint64_t PciFunction::Attributes() const {
  const uint16_t command =
      static_cast<uint16_t>(config_[PCI_COMMAND_OFFSET] | config_[PCI_COMMAND_OFFSET + 1] << 8);
  uint64_t attributes = other_attributes_;
  if (command & 0x1) attributes |= EFI_PCI_IO_ATTRIBUTE_IO;
  if (command & 0x2) attributes |= EFI_PCI_IO_ATTRIBUTE_MEMORY;
  if (command & 0x4) attributes |= EFI_PCI_IO_ATTRIBUTE_BUS_MASTER;
  return attributes;
}

// Get and Supported answer directly. Set, Enable and Disable each work out the complete wanted set
// and share the update after the switch, which does not use result.
EFI_STATUS PciFunction::AttributeOperation(EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION operation,
                                           uint64_t attributes, uint64_t *result) {
  uint64_t wanted;
  switch (operation) {
    case EfiPciIoAttributeOperationGet:
      if (result == nullptr) return EFI_INVALID_PARAMETER;
      *result = Attributes();
      return EFI_SUCCESS;
    case EfiPciIoAttributeOperationSupported:
      if (result == nullptr) return EFI_INVALID_PARAMETER;
      *result = supported_;
      return EFI_SUCCESS;
    case EfiPciIoAttributeOperationSet:
      wanted = attributes;
      break;
    case EfiPciIoAttributeOperationEnable:
      wanted = Attributes() | attributes;
      break;
    case EfiPciIoAttributeOperationDisable:
      wanted = Attributes() & ~attributes;
      break;
    default:
      return EFI_INVALID_PARAMETER;
  }
  // Tests the requested bits, for Disable as well. Nothing has been changed at this point, so a
  // refusal leaves the function as it was.
  if ((attributes & ~supported_) != 0) return EFI_UNSUPPORTED;
  // The embedded-ROM attribute describes the hardware and cannot be switched.
  const uint64_t fixed = supported_ & EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM;
  // Even a Set to 0 keeps this attribute where it is supported, and no request can add it where it
  // is not.
  wanted = (wanted & ~EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM) | fixed;
  uint16_t command =
      static_cast<uint16_t>(config_[PCI_COMMAND_OFFSET] | config_[PCI_COMMAND_OFFSET + 1] << 8);
  // Only bits 0-2 are replaced; the other command bits survive an attribute change.
  command = static_cast<uint16_t>(command & ~0x7);
  if (wanted & EFI_PCI_IO_ATTRIBUTE_IO) command |= 0x1;
  if (wanted & EFI_PCI_IO_ATTRIBUTE_MEMORY) command |= 0x2;
  if (wanted & EFI_PCI_IO_ATTRIBUTE_BUS_MASTER) command |= 0x4;
  Put16(config_, PCI_COMMAND_OFFSET, command);
  other_attributes_ = wanted & ~kCommandAttributes;
  return EFI_SUCCESS;
}

PciFunction &PciIoAccess::OwnerOf(EFI_PCI_IO_PROTOCOL *self) {
  return *reinterpret_cast<PciFunction::PciIoInstance *>(self)->owner;
}
EFI_BOOT_SERVICES *PciIoAccess::BootServices(PciFunction &fn) {
  return fn.boot_services_;
}

// --- PciBus.

PciRootBridge &PciBus::AddRootBridge(uint32_t uid, uint8_t bus, uint16_t segment) {
  // The UID is what tells the roots' device paths apart, so a duplicate would give two roots the
  // same path.
  for (const auto &root : roots_)
    if (root->uid_ == uid)
      throw std::invalid_argument("PCI root bridge UID " + std::to_string(uid) + " exists");
  auto root = std::make_unique<PciRootBridge>();
  root->uid_ = uid;
  root->bus_ = bus;
  root->segment_ = segment;
  const UINT32 acpi[2] = {EISA_PNP_ID(0x0A03), uid};  // HID, UID
  AppendNode(root->path_, ACPI_DEVICE_PATH, ACPI_DP, acpi, sizeof acpi);
  AppendEnd(root->path_);
  // The object lives on the heap, so the reference stays valid after the pointer moves and roots_
  // grows.
  PciRootBridge &ref = *root;
  roots_.push_back(std::move(root));
  if (published_) PublishRoot(ref);
  return ref;
}

PciFunction &PciBus::AddFunction(PciRootBridge &root, uint8_t device, uint8_t function,
                                 const PciFunctionSpec &model) {
  return Add(root, nullptr, root.bus_, device, function, model, -1);
}

PciFunction &PciBus::AddBridge(PciRootBridge &root, uint8_t device, uint8_t function, uint8_t secondary_bus,
                               const PciFunctionSpec &model) {
  return Add(root, nullptr, root.bus_, device, function, model, secondary_bus);
}

PciFunction &PciBus::AddFunction(PciFunction &bridge, uint8_t device, uint8_t function,
                                 const PciFunctionSpec &model) {
  if (!bridge.IsBridge())
    throw std::invalid_argument("PCI function added below a function that is not a bridge");
  // The new function goes on the bridge's secondary bus, taken from register 0x19 as it stands
  // now; config writes can change that register.
  return Add(*bridge.root_, &bridge, bridge.config_[0x19], device, function, model, -1);
}

PciFunction &PciBus::AddBridge(PciFunction &bridge, uint8_t device, uint8_t function, uint8_t secondary_bus,
                               const PciFunctionSpec &model) {
  if (!bridge.IsBridge())
    throw std::invalid_argument("PCI bridge added below a function that is not a bridge");
  return Add(*bridge.root_, &bridge, bridge.config_[0x19], device, function, model, secondary_bus);
}

// Builds both plain functions and bridges: a secondary_bus of -1 means a plain function, 0 or more
// a bridge. A bad location, a duplicate or a bad BAR throws before the function joins functions_.
PciFunction &PciBus::Add(PciRootBridge &root, PciFunction *parent, uint8_t bus, uint8_t device,
                         uint8_t function, const PciFunctionSpec &model, int secondary_bus) {
  if (device > 31 || function > 7) throw std::invalid_argument("PCI device or function number out of range");
  const PciLocation location{root.segment_, bus, device, function};
  if (Find(location) != nullptr)
    throw std::invalid_argument("PCI function " + std::to_string(bus) + ":" + std::to_string(device) + "." +
                                std::to_string(function) + " exists");
  auto fn = std::make_unique<PciFunction>();
  fn->location_ = location;
  fn->root_ = &root;
  fn->parent_ = parent;
  fn->boot_services_ = boot_services_;
  // The BAR specs and the ROM must be in place before the WriteConfig call below, which takes its
  // sizes from them.
  fn->bars_ = model.bars;
  fn->option_rom_ = model.option_rom;
  fn->supported_ = model.supported_attributes | (model.embedded_rom ? EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM : 0);
  const uint64_t initial = model.attributes | (model.embedded_rom ? EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM : 0);
  fn->other_attributes_ = initial & ~kCommandAttributes;

  auto &c = fn->config_;
  Put16(c, PCI_VENDOR_ID_OFFSET, model.vendor_id);
  Put16(c, PCI_DEVICE_ID_OFFSET, model.device_id);
  // The model's command value and its initial attributes are merged, so either one can switch on
  // decoding or bus mastering.
  uint16_t command = model.command;
  if (initial & EFI_PCI_IO_ATTRIBUTE_IO) command |= 0x1;
  if (initial & EFI_PCI_IO_ATTRIBUTE_MEMORY) command |= 0x2;
  if (initial & EFI_PCI_IO_ATTRIBUTE_BUS_MASTER) command |= 0x4;
  Put16(c, PCI_COMMAND_OFFSET, command);
  c[PCI_REVISION_ID_OFFSET] = model.revision;
  c[PCI_CLASSCODE_OFFSET] = model.prog_if;
  c[PCI_SUBCLASS_OFFSET] = model.sub_class;
  c[PCI_BASE_CLASS_OFFSET] = model.base_class;
  const bool bridge = secondary_bus >= 0;
  c[PCI_HEADER_TYPE_OFFSET] = static_cast<uint8_t>((bridge ? 1 : 0) | (model.multi_function ? 0x80 : 0));

  // A set mask bit lets WriteConfig change the register bit. The 0x07 for the upper command byte
  // opens bits 8-10.
  auto &m = fn->write_mask_;
  m[0x04] = 0xFF, m[0x05] = 0x07;  // command
  m[0x0C] = m[0x0D] = 0xFF;        // cache line size, latency timer
  m[0x3C] = 0xFF;                  // interrupt line
  const unsigned bar_count = bridge ? 2 : 6;
  for (unsigned i = 0; i < 4 * bar_count; ++i) m[0x10 + i] = 0xFF;
  if (bridge) {
    // The primary, secondary and subordinate bus numbers. The subordinate starts equal to the
    // secondary and grows as bridges are added below: one with secondary bus 3 raises a parent's 1
    // to 3.
    c[0x18] = bus;
    c[0x19] = c[0x1A] = static_cast<uint8_t>(secondary_bus);
    for (uint32_t at = 0x18; at < 0x40; ++at) m[at] = 0xFF;
    // Secondary status, capabilities pointer and interrupt pin are taken back out of the writable
    // range.
    m[0x1E] = m[0x1F] = m[0x34] = m[0x3D] = 0;
    // Buses below a bridge widen the subordinate range of every bridge above it.
    for (PciFunction *up = parent; up != nullptr; up = up->parent_)
      if (up->config_[0x1A] < secondary_bus) up->config_[0x1A] = static_cast<uint8_t>(secondary_bus);
  } else {
    Put16(c, 0x2C, model.subsystem_vendor_id);
    Put16(c, 0x2E, model.subsystem_id);
    // Without a ROM the register ignores writes, so sizing it finds nothing.
    for (uint32_t at = 0x30; at < 0x34; ++at) m[at] = model.option_rom.empty() ? 0 : 0xFF;
  }
  if (bridge && !model.option_rom.empty())
    for (uint32_t at = 0x38; at < 0x3C; ++at) m[at] = 0xFF;
  for (uint32_t at = 0x40; at < kConfigSize; ++at) m[at] = 0xFF;
  for (unsigned i = 0; i < bar_count; ++i) {
    const PciBarSpec &bar = model.bars[i];
    if (bar.kind == PciBarKind::None) continue;
    // WriteConfig forms its masks as ~(size - 1), which describes the address bits only for a
    // nonzero power of two.
    if (bar.size == 0 || (bar.size & (bar.size - 1)) != 0)
      throw std::invalid_argument("PCI BAR size must be a power of two");
    // The upper address half takes slot i + 1, so the last slot cannot hold such a BAR: 5 for a
    // plain function, 1 for a bridge.
    if (bar.kind == PciBarKind::Memory64 && i + 1 >= bar_count)
      throw std::invalid_argument("a 64-bit PCI BAR needs the next slot");
    fn->bar_store_[i].assign(bar.size, 0);
    Put32(c, 0x10 + 4 * i, static_cast<uint32_t>(bar.address));
    if (bar.kind == PciBarKind::Memory64) Put32(c, 0x14 + 4 * i, static_cast<uint32_t>(bar.address >> 32));
  }
  // One write is enough, since WriteConfig goes over the whole BAR list and the ROM register each
  // time. The value written is the one already there.
  fn->WriteConfig(0x10, 4, Get32(c, 0x10));  // normalizes the BAR low bits

  // Device path: the parent's nodes, then Pci(device, function).
  const std::vector<uint8_t> &above = parent ? parent->path_ : root.path_;
  // Leaves off the parent's 4-byte end node so that the new node continues the path.
  fn->path_.assign(above.begin(), above.end() - 4);
  // The PCI node stores the function before the device.
  const uint8_t pci[2] = {function, device};
  AppendNode(fn->path_, HARDWARE_DEVICE_PATH, HW_PCI_DP, pci, 2);
  AppendEnd(fn->path_);

  // The heap object keeps its address when the pointer moves into functions_, so owner and the
  // protocol pointer stay valid.
  fn->io_.owner = fn.get();
  EFI_PCI_IO_PROTOCOL &io = fn->io_.protocol;
  io.PollMem = PollMem;
  io.PollIo = PollIo;
  io.Mem = {MemRead, MemWrite};
  io.Io = {IoRead, IoWrite};
  io.Pci = {PciRead, PciWrite};
  io.CopyMem = CopyMemMember;
  io.Map = Map;
  io.Unmap = Unmap;
  io.AllocateBuffer = AllocateBuffer;
  io.FreeBuffer = FreeBuffer;
  io.Flush = Flush;
  io.GetLocation = GetLocation;
  io.Attributes = AttributesMember;
  io.GetBarAttributes = GetBarAttributes;
  io.SetBarAttributes = SetBarAttributes;
  io.RomSize = fn->option_rom_.size();
  // Points at the function's own copy of the ROM, so the caller's model need not outlive this
  // call.
  io.RomImage = fn->option_rom_.empty() ? nullptr : fn->option_rom_.data();

  PciFunction &ref = *fn;
  functions_.push_back(std::move(fn));
  // After Publish a new function gets its handle right away; with deferral it waits for
  // EnumerateRoot.
  if (published_ && !defer_functions_) PublishFunction(ref);
  return ref;
}

// A handle that is already set marks the root as published, so repeated calls install nothing.
// Without boot services the call succeeds and does nothing.
EFI_STATUS PciBus::PublishRoot(PciRootBridge &root) {
  if (boot_services_ == nullptr || root.handle_ != nullptr) return EFI_SUCCESS;
  return boot_services_->InstallMultipleProtocolInterfaces(
      &root.handle_, &EFI_DEVICE_PATH_PROTOCOL_GUID, root.path_.data(), &EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID,
      &root.protocol_, nullptr);
}

// The same guard as for roots lets Add, Publish and EnumerateRoot meet the same function without
// installing it twice.
EFI_STATUS PciBus::PublishFunction(PciFunction &fn) {
  if (boot_services_ == nullptr || fn.handle_ != nullptr) return EFI_SUCCESS;
  return boot_services_->InstallMultipleProtocolInterfaces(&fn.handle_, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                           fn.path_.data(), &EFI_PCI_IO_PROTOCOL_GUID,
                                                           &fn.io_.protocol, nullptr);
}

// Sets published_ first so that later additions publish themselves. A failure does not stop the
// remaining installs, and the first error is the one returned.
EFI_STATUS PciBus::Publish() {
  published_ = true;
  EFI_STATUS first = EFI_SUCCESS;
  for (auto &root : roots_) {
    EFI_STATUS status = PublishRoot(*root);
    if (EFI_ERROR(status) && !EFI_ERROR(first)) first = status;
  }
  if (defer_functions_) return first;
  for (auto &fn : functions_) {
    EFI_STATUS status = PublishFunction(*fn);
    if (EFI_ERROR(status) && !EFI_ERROR(first)) first = status;
  }
  return first;
}

// Publishes one root's functions even when they are deferred. Functions behind bridges are
// included, because Add passes the bridge's root_ down. Under deferral, functions added later need
// another call.
EFI_STATUS PciBus::EnumerateRoot(PciRootBridge &root) {
  EFI_STATUS first = EFI_SUCCESS;
  for (auto &fn : functions_) {
    if (fn->root_ != &root) continue;
    EFI_STATUS status = PublishFunction(*fn);
    if (EFI_ERROR(status) && !EFI_ERROR(first)) first = status;
  }
  return first;
}

// nullptr means an empty slot: Add takes it as free, and the ECAM accessors treat it as an absent
// device.
PciFunction *PciBus::Find(const PciLocation &location) {
  for (auto &fn : functions_)
    if (fn->location_ == location) return fn.get();
  return nullptr;
}

// Covers segment 0, with the bus in bits 20-27, the device in 15-19, the function in 12-14 and the
// register below. Offset 0x1FA004 is bus 1, device 31, function 2, register 4. An empty slot reads
// as all ones.
uint64_t PciBus::EcamRead(uint64_t offset, uint8_t width) {
  const PciLocation at{0, static_cast<uint8_t>(offset >> 20), static_cast<uint8_t>(offset >> 15 & 0x1F),
                       static_cast<uint8_t>(offset >> 12 & 0x7)};
  PciFunction *fn = Find(at);
  if (fn == nullptr) return width >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * width)) - 1;
  return fn->ReadConfig(static_cast<uint32_t>(offset & 0xFFF), width);
}

// Decodes the offset as EcamRead does; a write to an empty slot is dropped.
void PciBus::EcamWrite(uint64_t offset, uint8_t width, uint64_t value) {
  const PciLocation at{0, static_cast<uint8_t>(offset >> 20), static_cast<uint8_t>(offset >> 15 & 0x1F),
                       static_cast<uint8_t>(offset >> 12 & 0x7)};
  if (PciFunction *fn = Find(at)) fn->WriteConfig(static_cast<uint32_t>(offset & 0xFFF), width, value);
}

}  // namespace sim
