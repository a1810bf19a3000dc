// The simulated PCI topology: root bridges and PCI functions, each published on its own handle
// (root bridge I/O or PCI I/O protocol plus its device path) through the boot services the
// model is given, and reachable through the ECAM window of CpuSim.
//
// Root bridge n has the path PciRoot(n) (ACPI HID PNP0A03, UID n); a function below it
// PciRoot(n)/Pci(dev,fn), one below a PCI-to-PCI bridge PciRoot(n)/Pci(d,f)/Pci(dev,fn).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "firmware_support/uefi/protocols/pci_io.h"
#include "firmware_support/uefi/system_table.h"

namespace sim {

struct PciLocation {
  uint16_t segment = 0;
  uint8_t bus = 0, device = 0, function = 0;
  bool operator==(const PciLocation &) const = default;
};

enum class PciBarKind : uint8_t { None, Memory32, Memory64, Io };

struct PciBarSpec {
  PciBarKind kind = PciBarKind::None;
  uint64_t size = 0;  // power of two; the BAR's backing store has this many bytes
  uint64_t address = 0;
};

// What a function looks like when it is added.
struct PciFunctionSpec {
  uint16_t vendor_id = 0x8086;
  uint16_t device_id = 0xFFFF;
  uint8_t base_class = 0, sub_class = 0, prog_if = 0, revision = 0;
  uint16_t subsystem_vendor_id = 0, subsystem_id = 0;
  bool multi_function = false;  // header type bit 7
  uint16_t command = 0;
  // Attributes: those the function supports and those set at start. IO, MEMORY and
  // BUS_MASTER mirror bits 0-2 of the command register.
  uint64_t supported_attributes = EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY |
                                  EFI_PCI_IO_ATTRIBUTE_BUS_MASTER | EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE;
  uint64_t attributes = 0;
  bool embedded_rom = false;         // adds EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM (read-only)
  std::vector<uint8_t> option_rom;   // RomImage/RomSize of the PCI I/O protocol
  std::array<PciBarSpec, 6> bars{};  // a Memory64 BAR takes two slots; the next is left None
};

class PciFunction;
struct PciIoAccess;

class PciRootBridge {
 public:
  uint32_t Uid() const { return uid_; }
  uint16_t Segment() const { return segment_; }
  uint8_t Bus() const { return bus_; }
  EFI_HANDLE Handle() const { return handle_; }
  const EFI_DEVICE_PATH_PROTOCOL *DevicePath() const;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Protocol() { return &protocol_; }

 private:
  friend class PciBus;
  uint32_t uid_ = 0;
  uint16_t segment_ = 0;
  uint8_t bus_ = 0;
  EFI_HANDLE handle_ = nullptr;
  std::vector<uint8_t> path_;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL protocol_{};
};

class PciFunction {
 public:
  ~PciFunction();
  PciLocation Location() const { return location_; }
  EFI_HANDLE Handle() const { return handle_; }
  const EFI_DEVICE_PATH_PROTOCOL *DevicePath() const;
  size_t DevicePathSize() const { return path_.size(); }
  EFI_PCI_IO_PROTOCOL *PciIo();
  PciRootBridge &RootBridge() const { return *root_; }
  PciFunction *Parent() const { return parent_; }  // the bridge above, or NULL
  bool IsBridge() const { return (config_[0x0E] & 0x7F) == 1; }

  // Configuration space (4 KiB) as software sees it: read-only fields and BAR sizing apply to
  // writes. Offsets beyond the space read all ones and drop writes.
  uint64_t ReadConfig(uint32_t offset, uint8_t width) const;
  void WriteConfig(uint32_t offset, uint8_t width, uint64_t value);
  // Raw access for tests and scenarios (no write rules).
  std::array<uint8_t, 4096> &RawConfig() { return config_; }

  uint64_t Attributes() const;
  uint64_t SupportedAttributes() const { return supported_; }
  // The Attributes() operations of the PCI I/O protocol.
  EFI_STATUS AttributeOperation(EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION operation, uint64_t attributes,
                                uint64_t *result);

  // The backing store of BAR `index` (empty when the BAR is not implemented).
  std::vector<uint8_t> &Bar(unsigned index) { return bar_store_[index % 6]; }
  PciBarKind BarKind(unsigned index) const { return bars_[index % 6].kind; }

 private:
  friend class PciBus;
  friend struct PciIoAccess;
  struct PciIoInstance {
    EFI_PCI_IO_PROTOCOL protocol;  // first: This points at the instance
    PciFunction *owner;
  };
  PciLocation location_;
  PciRootBridge *root_ = nullptr;
  PciFunction *parent_ = nullptr;
  EFI_BOOT_SERVICES *boot_services_ = nullptr;
  EFI_HANDLE handle_ = nullptr;
  std::vector<uint8_t> path_;
  std::array<uint8_t, 4096> config_{};
  std::array<uint8_t, 4096> write_mask_{};
  std::array<PciBarSpec, 6> bars_{};
  std::array<std::vector<uint8_t>, 6> bar_store_;
  uint64_t supported_ = 0;
  uint64_t other_attributes_ = 0;  // attributes not mirrored in the command register
  std::vector<uint8_t> option_rom_;
  PciIoInstance io_{};
};

class PciBus {
 public:
  // Handles are created through `boot_services` (InstallMultipleProtocolInterfaces) once
  // Publish() is called; with NULL the model works without handles (tests of the device
  // model alone).
  explicit PciBus(EFI_BOOT_SERVICES *boot_services = nullptr) : boot_services_(boot_services) {}
  PciBus(const PciBus &) = delete;
  PciBus &operator=(const PciBus &) = delete;

  PciRootBridge &AddRootBridge(uint32_t uid, uint8_t bus = 0, uint16_t segment = 0);
  PciFunction &AddFunction(PciRootBridge &root, uint8_t device, uint8_t function,
                           const PciFunctionSpec &model);
  // A PCI-to-PCI bridge (header type 1) whose secondary bus is `secondary_bus`.
  PciFunction &AddBridge(PciRootBridge &root, uint8_t device, uint8_t function, uint8_t secondary_bus,
                         const PciFunctionSpec &model);
  // A function or bridge behind a bridge.
  PciFunction &AddFunction(PciFunction &bridge, uint8_t device, uint8_t function,
                           const PciFunctionSpec &model);
  PciFunction &AddBridge(PciFunction &bridge, uint8_t device, uint8_t function, uint8_t secondary_bus,
                         const PciFunctionSpec &model);

  // Installs the handles of every root bridge and function not yet published, parents first;
  // later additions are published at once. Returns the first failing status.
  EFI_STATUS Publish();
  // From now on Publish() leaves the functions out: they appear when their root bridge is
  // enumerated (by a PCI bus driver's Start, as on a platform that finds its PCI devices when
  // the root bridges are first connected).
  void DeferFunctionsToEnumeration() { defer_functions_ = true; }
  // Publishes the functions behind `root` that are not published yet, parents first; returns
  // the first failing status.
  EFI_STATUS EnumerateRoot(PciRootBridge &root);

  PciFunction *Find(const PciLocation &location);
  const std::vector<std::unique_ptr<PciRootBridge>> &RootBridges() const { return roots_; }
  const std::vector<std::unique_ptr<PciFunction>> &Functions() const { return functions_; }

  // ECAM access for segment 0: offset = bus << 20 | device << 15 | function << 12 | register.
  // Absent functions read all ones.
  uint64_t EcamRead(uint64_t offset, uint8_t width);
  void EcamWrite(uint64_t offset, uint8_t width, uint64_t value);

 private:
  PciFunction &Add(PciRootBridge &root, PciFunction *parent, uint8_t bus, uint8_t device, uint8_t function,
                   const PciFunctionSpec &model, int secondary_bus);
  EFI_STATUS PublishRoot(PciRootBridge &root);
  EFI_STATUS PublishFunction(PciFunction &function);

  EFI_BOOT_SERVICES *boot_services_;
  bool published_ = false;
  bool defer_functions_ = false;
  std::vector<std::unique_ptr<PciRootBridge>> roots_;
  std::vector<std::unique_ptr<PciFunction>> functions_;
};

}  // namespace sim
