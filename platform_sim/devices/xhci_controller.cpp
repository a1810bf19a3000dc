/*
 * Models an xHCI controller's registers in the backing store of its PCI BAR and plays the platform
 * handler's side of the legacy hand-off. Build fills the store from the spec and then maps read
 * and write callbacks over the BAR address. The callbacks share State with the controller object,
 * so they see the same registers and hand-off flags. No timer runs: a pending release takes effect
 * on a later mapped access, once the virtual clock has reached its due time. Register and
 * SetRegister bypass that behaviour and touch the store alone.
 */
#include "platform_sim/devices/xhci_controller.h"

#include <cstring>

#include "platform_sim/cpu/cpu_sim.h"
#include "platform_sim/platform.h"

namespace sim {

namespace {

constexpr uint8_t kLegacySupportId = 1, kSupportedProtocolId = 2, kDebugId = 10;
constexpr uint32_t kBiosOwned = 1u << 16;
// A release time that can't be reached, so 0 remains usable as a real due time.
constexpr uint64_t kNotPending = UINT64_MAX;

}  // namespace

struct XhciController::State {
  XhciControllerSpec spec;
  VirtualClock *clock = nullptr;
  std::vector<uint8_t> *store = nullptr;  // the function's BAR 0 backing store
  uint32_t legacy_offset = 0;
  bool bios_owned = false;
  uint64_t release_due = kNotPending;
  uint64_t released_at = 0;
  std::vector<XhciLegacyWrite> legacy_writes;

  // Offsets outside the store read as 0, and Put32 drops writes to them.
  uint32_t Get32(uint64_t offset) const {
    uint32_t v = 0;
    if (offset + 4 <= store->size()) std::memcpy(&v, store->data() + offset, 4);
    return v;
  }
  void Put32(uint64_t offset, uint32_t v) {
    if (offset + 4 <= store->size()) std::memcpy(store->data() + offset, &v, 4);
  }
  // The handler lets go once its delay has passed.
  void Advance() {
    // The release is noticed lazily. Asked at 1000 with a delay of 100, it is due at 1100; if the
    // next access comes at 1500, released_at becomes 1500.
    if (release_due == kNotPending || clock->Microseconds() < release_due) return;
    release_due = kNotPending;
    bios_owned = false;
    released_at = clock->Microseconds();
    Put32(legacy_offset, Get32(legacy_offset) & ~kBiosOwned);
  }
  uint64_t Read(uint64_t offset, uint8_t width) {
    // A due release must be applied before the copy, or a caller polling the semaphore would read
    // the old bit.
    if (legacy_offset != 0) Advance();
    uint64_t v = 0;
    if (offset + width <= store->size()) std::memcpy(&v, store->data() + offset, width);
    return v;
  }
  void Write(uint64_t offset, uint8_t width, uint64_t value) {
    if (offset + width > store->size()) return;
    if (offset < spec.cap_length) return;  // capability registers are read-only
    // The intercepted range is two dwords: the capability with its semaphores, and the control
    // dword after it.
    const bool legacy = legacy_offset != 0 && offset >= legacy_offset && offset < legacy_offset + 8;
    if (!legacy) {
      std::memcpy(store->data() + offset, &value, width);
      return;
    }
    // This comes before the merge, so a narrow write is combined with the semaphore as it stands
    // now.
    Advance();
    // Whole-dword view of the write.
    const uint64_t dword_offset = offset & ~uint64_t{3};
    uint32_t dword = Get32(dword_offset);
    // A byte write of 1 at offset 3 of 0x00010201 becomes 0x01010201, which sets OS owned and
    // leaves BIOS owned as it was.
    std::memcpy(reinterpret_cast<uint8_t *>(&dword) + (offset - dword_offset), &value, width);
    legacy_writes.push_back({dword_offset, dword, clock->Microseconds()});
    if (dword_offset == legacy_offset) {
      // The capability ID and next pointer are read-only; BIOS owned follows the handler.
      const uint32_t fixed = Get32(legacy_offset) & 0xFFFF;
      uint32_t next = (dword & 0xFFFF0000) | fixed;
      // Clearing the bit again while a release is pending doesn't restart the delay.
      if (bios_owned && (dword & kBiosOwned) == 0 && release_due == kNotPending && !spec.handoff_never)
        release_due = clock->Microseconds() + spec.handoff_delay_us;
      // The bit stays set until the handler lets go: writing 0x01000201 stores 0x01010201 for now.
      if (bios_owned) next |= kBiosOwned;
      Put32(legacy_offset, next);
      // With a delay of 0 the release happens within this same write. It must follow the store,
      // because Advance clears the bit there.
      Advance();
    } else {
      Put32(dword_offset, dword);
    }
  }
};

PciFunctionSpec XhciFunctionSpec(const XhciControllerSpec &spec) {
  PciFunctionSpec f;
  f.vendor_id = spec.vendor_id;
  f.device_id = spec.device_id;
  f.base_class = 0x0C;
  f.sub_class = 0x03;
  f.prog_if = 0x30;
  f.bars[0] = {PciBarKind::Memory64, kXhciBarSize, spec.bar_address};
  return f;
}

// This differs from the xHCI function in its programming interface and its small 32-bit BAR; no
// register model is mapped for it here.
PciFunctionSpec EhciFunctionSpec(uint16_t device_id, uint16_t vendor_id) {
  PciFunctionSpec f;
  f.vendor_id = vendor_id;
  f.device_id = device_id;
  f.base_class = 0x0C;
  f.sub_class = 0x03;
  f.prog_if = 0x20;
  f.bars[0] = {PciBarKind::Memory32, 0x400, 0};
  return f;
}

XhciController::XhciController(Platform &platform, PciRootBridge &root, uint8_t device, uint8_t function,
                               const XhciControllerSpec &spec)
    : state_(std::make_shared<State>()) {
  // Build reads the spec from the state, so it has to be stored first.
  state_->spec = spec;
  Build(platform, platform.Pci().AddFunction(root, device, function, XhciFunctionSpec(spec)));
}

XhciController::XhciController(Platform &platform, PciFunction &bridge, uint8_t device, uint8_t function,
                               const XhciControllerSpec &spec)
    : state_(std::make_shared<State>()) {
  state_->spec = spec;
  Build(platform, platform.Pci().AddFunction(bridge, device, function, XhciFunctionSpec(spec)));
}

void XhciController::Build(Platform &platform, PciFunction &function) {
  function_ = &function;
  State &s = *state_;
  const XhciControllerSpec &spec = s.spec;
  s.clock = &platform.Clock();
  // Put32 works through this pointer, so it must be set before the first register is filled in.
  // The PCI function owns the bytes.
  s.store = &function.Bar(0);
  function.RawConfig()[0x60] = spec.serial_bus_release;

  // Capability registers.
  (*s.store)[0] = spec.cap_length;
  std::memcpy(s.store->data() + 2, &spec.hci_version, 2);
  // Slots are in bits 0 to 7, one interrupter in bit 8 up, ports in bits 24 to 31: 32 slots and 8
  // ports give 0x08000120.
  s.Put32(0x04, spec.max_slots | uint32_t{spec.max_ports} << 24 | 1u << 8);
  const uint32_t sp = spec.scratchpads & 0x3FF;
  // The scratchpad count is split into a high and a low five-bit field. A count of 33 has 1 in
  // each and gives 0x08200000.
  s.Put32(0x08, ((sp >> 5) & 0x1F) << 21 | (sp & 0x1F) << 27);
  s.Put32(0x0C, spec.hcs_params3);
  // The pointer is counted in dwords: 0x8000 becomes 0x2000, so the offset must be a multiple of
  // 4.
  const uint32_t xecp = spec.extended_capabilities_offset / 4;
  s.Put32(0x10, xecp << 16 | (spec.context_64 ? 1u << 2 : 0) | 1u);
  s.Put32(0x14, spec.db_off);
  s.Put32(0x18, spec.rts_off);
  s.Put32(0x1C, spec.hcc_params2);
  // Operational registers begin at cap_length, so with 0x80 this one is at 0x88.
  s.Put32(spec.cap_length + 0x08, spec.page_size_register);

  // Extended capabilities, each linked to the next by its own size.
  struct Cap {
    std::vector<uint32_t> dwords;
  };
  std::vector<Cap> caps;
  if (spec.legacy_support) caps.push_back({{kLegacySupportId | kBiosOwned, 0xE0002001}});
  uint8_t port = 1;
  for (const auto &[major, minor] : spec.protocols) {
    // Port ranges follow one another from port 1: by default USB 2 gets ports 1 to 4 and USB 3
    // gets 5 and 6.
    const uint32_t count = major == 2 ? 4 : 2;
    caps.push_back({{kSupportedProtocolId | uint32_t{minor} << 16 | uint32_t{major} << 24, 0x20425355,
                     uint32_t{port} | count << 8, 0}});
    port = static_cast<uint8_t>(port + count);
  }
  if (spec.debug_capability) caps.push_back({{kDebugId, 0, 0, 0}});
  uint64_t offset = spec.extended_capabilities_offset;
  for (size_t i = 0; i < caps.size(); ++i) {
    std::vector<uint32_t> &dwords = caps[i].dwords;
    // Links are relative and in dwords, and 0 ends the list. By default the capabilities are at
    // 0x8000, 0x8008 and 0x8018, with links 2, 4 and 0.
    const uint32_t next = i + 1 < caps.size() ? static_cast<uint32_t>(dwords.size()) : 0;
    dwords[0] |= next << 8;
    if ((dwords[0] & 0xFF) == kLegacySupportId) {
      // A nonzero offset also serves as the sign that the capability exists.
      s.legacy_offset = static_cast<uint32_t>(offset);
      s.bios_owned = true;
    }
    for (size_t d = 0; d < dwords.size(); ++d) s.Put32(offset + 4 * d, dwords[d]);
    offset += 4 * dwords.size();
  }

  // The callbacks hold their own reference, so State stays alive for them after the controller
  // object is gone.
  std::shared_ptr<State> shared = state_;
  platform.Cpu().MapMmio(
      spec.bar_address, kXhciBarSize,
      [shared](uint64_t at, uint8_t width) { return shared->Read(at, width); },
      [shared](uint64_t at, uint8_t width, uint64_t value) { shared->Write(at, width, value); });
}

const XhciControllerSpec &XhciController::Spec() const {
  return state_->spec;
}
uint64_t XhciController::BarAddress() const {
  return state_->spec.bar_address;
}
// This doesn't apply a due release, so BIOS owned can still read set after the delay has passed.
uint32_t XhciController::Register(uint64_t offset) const {
  return state_->Get32(offset);
}
// Writing the semaphore here changes neither the bios_owned flag nor the list of recorded writes.
void XhciController::SetRegister(uint64_t offset, uint32_t value) {
  state_->Put32(offset, value);
}
uint32_t XhciController::LegacySupportOffset() const {
  return state_->legacy_offset;
}
bool XhciController::BiosOwned() const {
  return state_->bios_owned;
}
const std::vector<XhciLegacyWrite> &XhciController::LegacyWrites() const {
  return state_->legacy_writes;
}
uint64_t XhciController::ReleasedAt() const {
  return state_->released_at;
}

}  // namespace sim
