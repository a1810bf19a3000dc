// A simulated xHCI controller: a PCI function of class 0C/03/30 whose capability, operational and
// extended-capability registers live in its 64 KiB memory BAR 0, reached through the processor's
// MMIO (CpuSim) and, for the real .efi, through the trap layer's PCI memory window.
//
// The legacy hand-off is a pair of semaphores in the USB legacy support capability: BIOS owned
// (bit 16), held by a platform handler, and OS owned (bit 24). A write that clears BIOS owned asks
// the handler to let go; it does after a settable delay of virtual time (or never), and until then
// the bit reads set. Every write to the capability and its control dword is recorded.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform_sim/devices/pci.h"

namespace sim {

class Platform;

// The PCI memory window the trap layer serves for real images; BARs of simulated devices that
// images reach with plain loads and stores lie inside it.
inline constexpr uint64_t kXhciBarSize = 0x10000;

struct XhciControllerSpec {
  uint16_t vendor_id = 0x8086, device_id = 0xA0ED;
  uint64_t bar_address = 0xA0000000;  // 64-bit memory BAR 0, kXhciBarSize bytes
  uint8_t serial_bus_release = 0x30;
  uint8_t cap_length = 0x80;
  uint16_t hci_version = 0x0110;
  uint8_t max_slots = 32, max_ports = 8;
  uint16_t scratchpads = 2;  // Max Scratchpad Buffers, 0..1023
  bool context_64 = false;
  uint32_t page_size_register = 1;
  uint32_t hcs_params3 = 0x00020004, hcc_params2 = 0, db_off = 0x3000, rts_off = 0x2000;
  // The extended capabilities from this offset on, in order; the model links them with next
  // pointers of their own size.
  uint32_t extended_capabilities_offset = 0x8000;
  bool legacy_support = true;
  // Supported-protocol capabilities as (major, minor): a USB 2 and a USB 3.1 one by default.
  std::vector<std::pair<uint8_t, uint8_t>> protocols = {{2, 0x00}, {3, 0x10}};
  bool debug_capability = false;
  // The legacy hand-off: the platform handler lets go this long after it is asked; never when
  // handoff_never is set.
  uint64_t handoff_delay_us = 0;
  bool handoff_never = false;
};

struct XhciLegacyWrite {
  uint64_t offset;  // from the BAR's start
  uint32_t value;
  uint64_t time_us;
};

class XhciController {
 public:
  // Adds the function below `root` (or below a bridge) and maps its registers. Add it before the
  // PCI bus is published.
  XhciController(Platform &platform, PciRootBridge &root, uint8_t device, uint8_t function,
                 const XhciControllerSpec &spec = {});
  XhciController(Platform &platform, PciFunction &bridge, uint8_t device, uint8_t function,
                 const XhciControllerSpec &spec = {});

  PciFunction &Function() const { return *function_; }
  const XhciControllerSpec &Spec() const;
  uint64_t BarAddress() const;

  // Raw register dwords (no device behaviour), for tests that damage or inspect the registers.
  uint32_t Register(uint64_t offset) const;
  void SetRegister(uint64_t offset, uint32_t value);

  // 0 without a legacy support capability.
  uint32_t LegacySupportOffset() const;
  bool BiosOwned() const;
  const std::vector<XhciLegacyWrite> &LegacyWrites() const;
  // Virtual time at which the handler let go (0: not yet).
  uint64_t ReleasedAt() const;

  // The register images the models start with, for tests and fuzzers of the walk: protocol
  // capabilities' first dwords and their offsets.
  struct State;

 private:
  void Build(Platform &platform, PciFunction &function);
  std::shared_ptr<State> state_;
  PciFunction *function_ = nullptr;
};

// An EHCI controller: only its PCI identity (class 0C/03/20) matters to the firmware here.
PciFunctionSpec EhciFunctionSpec(uint16_t device_id = 0xA0A6, uint16_t vendor_id = 0x8086);

// The function spec an XhciController adds (class 0C/03/30, BAR 0 as given).
PciFunctionSpec XhciFunctionSpec(const XhciControllerSpec &spec);

}  // namespace sim
