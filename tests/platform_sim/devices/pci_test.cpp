// The PCI model as drivers reach it: handles with PCI I/O and device paths, configuration space
// through PCI I/O and through the ECAM window, attributes and BARs.
#include "platform_sim/devices/pci.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "platform_sim/cpu/cpu_sim.h"

namespace sim {
namespace {

using Bytes = std::vector<uint8_t>;

// A boot services table that only records InstallMultipleProtocolInterfaces.
struct InstalledHandle {
  std::vector<std::pair<EFI_GUID, void *>> protocols;
};
// The boot services table holds a plain function pointer with no context argument, so the recorder
// finds its list through this global. The fixture points it at its own vector, and an install call
// made while it is null would crash.
std::vector<InstalledHandle> *g_installed = nullptr;

// EFIAPI selects the Microsoft calling convention, so the arguments must be walked with the
// ms_va_list builtins; the ordinary va_list would read them by the wrong layout. The value passed
// in through handle is ignored: each call counts as a new handle.
EFI_STATUS EFIAPI RecordInstall(EFI_HANDLE *handle, ...) {
  __builtin_ms_va_list args;
  __builtin_ms_va_start(args, handle);
  InstalledHandle entry;
  // The arguments come as pairs of GUID pointer and interface, ended by a null GUID. The GUID is
  // fetched and tested first, so nothing is read after the terminator.
  while (const EFI_GUID *guid = __builtin_va_arg(args, const EFI_GUID *))
    entry.protocols.emplace_back(*guid, __builtin_va_arg(args, void *));
  __builtin_ms_va_end(args);
  // Pushed before the size is taken, so the handle is the entry's index plus one: the first call
  // yields 1 and no handle is null.
  g_installed->push_back(entry);
  *handle = reinterpret_cast<EFI_HANDLE>(g_installed->size());
  return EFI_SUCCESS;
}

// Copies exactly size bytes without walking the nodes, so the caller has to know how long the path
// is.
Bytes PathBytes(const EFI_DEVICE_PATH_PROTOCOL *path, size_t size) {
  auto p = reinterpret_cast<const uint8_t *>(path);
  return Bytes(p, p + size);
}

// Every node starts with type, subtype and a 16-bit little-endian length that counts these four
// bytes too. This one ends a path and has no body.
const Bytes kEnd = {0x7F, 0xFF, 4, 0};
// Four header bytes and two 32-bit values make the length of 12. Only the low byte of the second
// value, the UID, varies.
Bytes AcpiRoot(uint8_t uid) {
  return {2, 1, 12, 0, 0xD0, 0x41, 0x03, 0x0A, uid, 0, 0, 0};
}
// The node stores the function before the device, the reverse of the parameters: PciNode(0x1C, 0)
// ends in 0, 0x1C.
Bytes PciNode(uint8_t dev, uint8_t fn) {
  return {1, 1, 6, 0, fn, dev};
}
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

PciFunctionSpec HostBridge() {
  PciFunctionSpec s;
  s.device_id = 0x4621, s.base_class = PCI_CLASS_BRIDGE;
  return s;
}
PciFunctionSpec RootPort() {
  PciFunctionSpec s;
  s.device_id = 0x51B0, s.base_class = PCI_CLASS_BRIDGE, s.sub_class = 0x04;
  return s;
}
// BAR 0 is 64 bits wide and so takes slots 0 and 1, which leaves slot 1 unusable on its own. The
// sizes, 0x4000 and 0x20, decide the sizing masks and access limits tested below.
PciFunctionSpec Nvme() {
  PciFunctionSpec s;
  s.vendor_id = 0x144D, s.device_id = 0xA80A, s.base_class = PCI_CLASS_MASS_STORAGE, s.sub_class = 0x08,
  s.prog_if = 0x02;
  s.bars[0] = {PciBarKind::Memory64, 0x4000, 0x6000000000};
  s.bars[4] = {PciBarKind::Io, 0x20, 0x3000};
  return s;
}
PciFunctionSpec Network() {
  PciFunctionSpec s;
  s.vendor_id = 0x10EC, s.device_id = 0x8168, s.base_class = PCI_CLASS_NETWORK;
  // The fill byte equals the first signature byte, so only byte 1 tells a proper ROM image from
  // plain fill; the handle test checks that byte.
  s.option_rom = Bytes(3000, 0x55);
  s.option_rom[0] = 0x55, s.option_rom[1] = 0xAA;
  return s;
}

// The common topology is a host bridge at 00:00.0, a root port at 00:1C.0 with secondary bus 1,
// and an NVMe function at 01:00.0. Nothing is installed until a test calls Publish, but the PCI
// I/O protocols already work before that.
class PciTest : public ::testing::Test {
 protected:
  PciTest() : cpu_(clock_) {
    g_installed = &installed_;
    // The other members of the table stay null, so this is the one boot service the bus can call
    // here.
    bs_.InstallMultipleProtocolInterfaces = RecordInstall;
    root0_ = &bus_.AddRootBridge(0);
    host_ = &bus_.AddFunction(*root0_, 0, 0, HostBridge());
    port_ = &bus_.AddBridge(*root0_, 0x1C, 0, 1, RootPort());
    nvme_ = &bus_.AddFunction(*port_, 0, 0, Nvme());
    cpu_.AttachPciBus(bus_);
    cpu_.Activate();
  }
  ~PciTest() override { g_installed = nullptr; }

  // The value starts at zero and is 64 bits wide, so a narrower read leaves the upper bytes clear
  // and the result can be compared as a number.
  uint64_t PciIoRead(PciFunction &fn, uint32_t offset, EFI_PCI_IO_PROTOCOL_WIDTH width) {
    uint64_t value = 0;
    EXPECT_EQ(fn.PciIo()->Pci.Read(fn.PciIo(), width, offset, 1, &value), EFI_SUCCESS);
    return value;
  }
  // Gives each function a 4 KiB window. The NVMe function at bus 1, offset 0x40, lands at base +
  // 0x100040; the root port, device 0x1C, starts at base + 0xE0000. The segment takes no part in
  // the address.
  static uint64_t Ecam(const PciLocation &at, uint32_t offset) {
    return CpuSim::kEcamBase +
           (uint64_t{at.bus} << 20 | uint64_t{at.device} << 15 | uint64_t{at.function} << 12 | offset);
  }

  std::vector<InstalledHandle> installed_;
  EFI_BOOT_SERVICES bs_{};
  PciBus bus_{&bs_};
  VirtualClock clock_;
  // Declared after the bus and the clock it refers to, so it is destroyed before them.
  CpuSim cpu_;
  // These pointers are kept while tests add more functions, so the bus must not move its existing
  // elements when it grows.
  PciRootBridge *root0_;
  PciFunction *host_, *port_, *nvme_;
};

TEST_F(PciTest, HandlesCarryPciIoAndTheirDevicePaths) {
  ASSERT_EQ(bus_.Publish(), EFI_SUCCESS);
  PciFunction &nic = bus_.AddFunction(*root0_, 0x1F, 6, Network());  // published at once
  PciRootBridge &root1 = bus_.AddRootBridge(1, 0x80);

  // Publish installs the four functions and bridges of the fixture, and the two later additions
  // install themselves. The loop below indexes by this count, hence the assertion.
  ASSERT_EQ(installed_.size(), 6u);
  struct Expected {
    EFI_HANDLE handle;
    const EFI_GUID &protocol;
    void *interface;
    const EFI_DEVICE_PATH_PROTOCOL *path;
    Bytes path_bytes;
  };
  // Listed in installation order, parents before children, because each row is compared with the
  // recorded call at the same index.
  const Expected expected[] = {
      {root0_->Handle(), EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, root0_->Protocol(), root0_->DevicePath(),
       Join({AcpiRoot(0), kEnd})},
      {host_->Handle(), EFI_PCI_IO_PROTOCOL_GUID, host_->PciIo(), host_->DevicePath(),
       Join({AcpiRoot(0), PciNode(0, 0), kEnd})},
      {port_->Handle(), EFI_PCI_IO_PROTOCOL_GUID, port_->PciIo(), port_->DevicePath(),
       Join({AcpiRoot(0), PciNode(0x1C, 0), kEnd})},
      {nvme_->Handle(), EFI_PCI_IO_PROTOCOL_GUID, nvme_->PciIo(), nvme_->DevicePath(),
       Join({AcpiRoot(0), PciNode(0x1C, 0), PciNode(0, 0), kEnd})},
      {nic.Handle(), EFI_PCI_IO_PROTOCOL_GUID, nic.PciIo(), nic.DevicePath(),
       Join({AcpiRoot(0), PciNode(0x1F, 6), kEnd})},
      {root1.Handle(), EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, root1.Protocol(), root1.DevicePath(),
       Join({AcpiRoot(1), kEnd})},
  };
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    const InstalledHandle &h = installed_[i];
    // The model must keep the handle that the install call wrote back, here the call's number
    // counted from 1.
    EXPECT_EQ(expected[i].handle, reinterpret_cast<EFI_HANDLE>(i + 1));
    ASSERT_EQ(h.protocols.size(), 2u);
    EXPECT_TRUE(h.protocols[0].first == EFI_DEVICE_PATH_PROTOCOL_GUID);
    EXPECT_EQ(h.protocols[0].second, expected[i].path);
    // Comparing raw bytes also checks that the end node directly follows the last device node. The
    // NVMe path is 12 + 6 + 6 + 4 = 28 bytes.
    EXPECT_EQ(PathBytes(expected[i].path, expected[i].path_bytes.size()), expected[i].path_bytes);
    EXPECT_TRUE(h.protocols[1].first == expected[i].protocol);
    EXPECT_EQ(h.protocols[1].second, expected[i].interface);
  }

  // Starting from 9 exposes an output that was never written, since most of the expected values
  // are 0.
  UINTN seg = 9, bus = 9, dev = 9, fn = 9;
  ASSERT_EQ(nvme_->PciIo()->GetLocation(nvme_->PciIo(), &seg, &bus, &dev, &fn), EFI_SUCCESS);
  EXPECT_EQ(std::make_tuple(seg, bus, dev, fn), std::make_tuple(0u, 1u, 0u, 0u))
      << "behind the root port's bus";
  EXPECT_EQ(nvme_->PciIo()->GetLocation(nvme_->PciIo(), nullptr, &bus, &dev, &fn), EFI_INVALID_PARAMETER);
  EXPECT_EQ(nic.PciIo()->RomSize, 3000u);
  EXPECT_EQ(static_cast<uint8_t *>(nic.PciIo()->RomImage)[1], 0xAA);
}

TEST_F(PciTest, ConfigSpaceAgreesThroughPciIoAndEcam) {
  struct Read {
    uint32_t offset;
    EFI_PCI_IO_PROTOCOL_WIDTH width;
    // Repeats the width as a byte count, which is what the ECAM read takes.
    uint8_t bytes;
  };
  // Every offset is a multiple of its width, as aligned access requires. Offset 0x18 holds the bus
  // numbers on the root port but a BAR slot on the other two functions.
  const Read reads[] = {{0x00, EfiPciIoWidthUint16, 2}, {0x02, EfiPciIoWidthUint16, 2},
                        {0x08, EfiPciIoWidthUint32, 4}, {0x0B, EfiPciIoWidthUint8, 1},
                        {0x0E, EfiPciIoWidthUint8, 1},  {0x10, EfiPciIoWidthUint64, 8},
                        {0x18, EfiPciIoWidthUint32, 4}, {0x20, EfiPciIoWidthUint32, 4}};
  for (PciFunction *fn : {host_, port_, nvme_}) {
    for (const Read &r : reads) {
      SCOPED_TRACE(testing::Message()
                   << int(fn->Location().bus) << ":" << int(fn->Location().device) << " @" << r.offset);
      // This proves only that the two routes agree; the fixed values after the loop catch an error
      // they might share.
      EXPECT_EQ(PciIoRead(*fn, r.offset, r.width),
                CpuSim::Backend().MmioRead(Ecam(fn->Location(), r.offset), r.bytes));
    }
  }
  // The literal address pins the ECAM base without relying on the Ecam helper.
  EXPECT_EQ(CpuSim::Backend().MmioRead(0xC0000002, 2), 0x4621u) << "host bridge device ID";
  EXPECT_EQ(PciIoRead(*nvme_, 0x08, EfiPciIoWidthUint32), 0x01080200u)
      << "class, subclass, interface, revision";
  // The mask drops the top byte, the secondary latency timer. From the low end the rest reads
  // primary 0, secondary 1, subordinate 1.
  EXPECT_EQ(PciIoRead(*port_, 0x18, EfiPciIoWidthUint32) & 0xFFFFFF, 0x010100u) << "primary 0, secondary 1";
  // A read that no function answers returns all ones, which is how software detects an empty slot.
  EXPECT_EQ(CpuSim::Backend().MmioRead(Ecam({0, 0, 5, 0}, 0), 4), 0xFFFFFFFFu) << "absent function";

  // Offset 0x40 is the first past the standard header, so no header field's write rules apply. A
  // write by either route must show up in the other.
  CpuSim::Backend().MmioWrite(Ecam(nvme_->Location(), 0x40), 4, 0xCAFEF00D);
  EXPECT_EQ(PciIoRead(*nvme_, 0x40, EfiPciIoWidthUint32), 0xCAFEF00Du);
  uint32_t scratch = 0x12345678;
  ASSERT_EQ(nvme_->PciIo()->Pci.Write(nvme_->PciIo(), EfiPciIoWidthUint32, 0x44, 1, &scratch), EFI_SUCCESS);
  EXPECT_EQ(CpuSim::Backend().MmioRead(Ecam(nvme_->Location(), 0x44), 4), 0x12345678u);
}

TEST_F(PciTest, ConfigWritesObeyTheHardware) {
  EFI_PCI_IO_PROTOCOL *io = nvme_->PciIo();
  uint32_t ones = 0xFFFFFFFF;
  // Writing a read-only register is not an error: the call succeeds and the bits stay as they
  // were.
  ASSERT_EQ(io->Pci.Write(io, EfiPciIoWidthUint32, 0x00, 1, &ones), EFI_SUCCESS);
  EXPECT_EQ(PciIoRead(*nvme_, 0x00, EfiPciIoWidthUint32), 0xA80A144Du) << "IDs are read-only";

  // BAR sizing: writing all ones reads back the size mask and the kind bits.
  ASSERT_EQ(io->Pci.Write(io, EfiPciIoWidthUint32, 0x10, 1, &ones), EFI_SUCCESS);
  // A size of 0x4000 leaves address bits 14 and up writable, giving 0xFFFFC000; the low bits 4
  // mark a 64-bit memory BAR and cannot be changed.
  EXPECT_EQ(PciIoRead(*nvme_, 0x10, EfiPciIoWidthUint32), 0xFFFFC004u);
  ASSERT_EQ(io->Pci.Write(io, EfiPciIoWidthUint32, 0x20, 1, &ones), EFI_SUCCESS);
  // A size of 0x20 gives 0xFFFFFFE0, and bit 0 marks an I/O BAR.
  EXPECT_EQ(PciIoRead(*nvme_, 0x20, EfiPciIoWidthUint32), 0xFFFFFFE1u);

  struct Case {
    const char *what;
    EFI_PCI_IO_PROTOCOL_WIDTH width;
    uint32_t offset;
    UINTN count;
    EFI_STATUS expected;
  };
  // Configuration space is 0x1000 bytes. Two dwords from 0xFFC would end at 0x1004, one ends
  // exactly at the limit, and a FIFO read repeats the same offset, so four still fit.
  const Case cases[] = {
      {"unaligned", EfiPciIoWidthUint32, 0x42, 1, EFI_UNSUPPORTED},
      {"past the end", EfiPciIoWidthUint32, 0xFFC, 2, EFI_UNSUPPORTED},
      {"last dword", EfiPciIoWidthUint32, 0xFFC, 1, EFI_SUCCESS},
      {"FIFO stays put", EfiPciIoWidthFifoUint32, 0xFFC, 4, EFI_SUCCESS},
      {"no such width", EfiPciIoWidthMaximum, 0, 1, EFI_INVALID_PARAMETER},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t buffer[4] = {};
    EXPECT_EQ(io->Pci.Read(io, c.width, c.offset, c.count, buffer), c.expected);
  }
  uint32_t four[4] = {};
  ASSERT_EQ(io->Pci.Read(io, EfiPciIoWidthUint32, 0, 4, four), EFI_SUCCESS);
  // A plain width advances offset and buffer together, so the third dword comes from offset 8.
  EXPECT_EQ(four[2], 0x01080200u);
  const uint8_t fill = 0x5A;
  // A fill width advances the offset but not the buffer, so the single source byte is written to
  // 0x60 through 0x67.
  ASSERT_EQ(io->Pci.Write(io, EfiPciIoWidthFillUint8, 0x60, 8, const_cast<uint8_t *>(&fill)), EFI_SUCCESS);
  EXPECT_EQ(PciIoRead(*nvme_, 0x60, EfiPciIoWidthUint64), 0x5A5A5A5A5A5A5A5Au);
  EXPECT_EQ(io->Pci.Read(io, EfiPciIoWidthUint8, 0, 1, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(PciTest, AttributeOperations) {
  PciFunctionSpec model = Network();
  model.embedded_rom = true;
  PciFunction &nic = bus_.AddFunction(*root0_, 0x1F, 6, model);
  EFI_PCI_IO_PROTOCOL *io = nic.PciIo();
  const uint64_t IO = EFI_PCI_IO_ATTRIBUTE_IO, MEM = EFI_PCI_IO_ATTRIBUTE_MEMORY,
                 BM = EFI_PCI_IO_ATTRIBUTE_BUS_MASTER, ROM = EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM,
                 VGA = EFI_PCI_IO_ATTRIBUTE_VGA_IO;

  // The steps build on each other: every row starts from the state the previous one left, so their
  // order matters.
  struct Step {
    EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION operation;
    uint64_t attributes;
    EFI_STATUS expected;
    uint64_t current;  // Get afterwards
    uint16_t command;  // command register bits 0-2 afterwards
  };
  // Command bits 0, 1 and 2 stand for I/O, memory and bus master. Set replaces them, so setting
  // MEM drops IO, while Enable and Disable change only the bits named. The ROM attribute describes
  // the device and survives both Set and Disable, and a refused operation changes nothing.
  const Step steps[] = {
      {EfiPciIoAttributeOperationEnable, MEM | BM, EFI_SUCCESS, ROM | MEM | BM, 0x6},
      {EfiPciIoAttributeOperationEnable, IO, EFI_SUCCESS, ROM | IO | MEM | BM, 0x7},
      {EfiPciIoAttributeOperationDisable, BM, EFI_SUCCESS, ROM | IO | MEM, 0x3},
      {EfiPciIoAttributeOperationSet, MEM, EFI_SUCCESS, ROM | MEM, 0x2},
      {EfiPciIoAttributeOperationDisable, ROM, EFI_SUCCESS, ROM | MEM, 0x2},
      {EfiPciIoAttributeOperationEnable, VGA, EFI_UNSUPPORTED, ROM | MEM, 0x2},
      {EfiPciIoAttributeOperationMaximum, 0, EFI_INVALID_PARAMETER, ROM | MEM, 0x2},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(testing::Message() << "operation " << s.operation << " with 0x" << std::hex << s.attributes);
    EXPECT_EQ(io->Attributes(io, s.operation, s.attributes, nullptr), s.expected);
    uint64_t current = 0;
    ASSERT_EQ(io->Attributes(io, EfiPciIoAttributeOperationGet, 0, &current), EFI_SUCCESS);
    EXPECT_EQ(current, s.current);
    // Reads the register itself, so an attribute kept only in a separate variable would fail here.
    EXPECT_EQ(PciIoRead(nic, PCI_COMMAND_OFFSET, EfiPciIoWidthUint16) & 0x7, s.command);
  }
  uint64_t supported = 0;
  ASSERT_EQ(io->Attributes(io, EfiPciIoAttributeOperationSupported, 0, &supported), EFI_SUCCESS);
  EXPECT_EQ(supported, IO | MEM | BM | EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE | ROM);
  EXPECT_EQ(io->Attributes(io, EfiPciIoAttributeOperationGet, 0, nullptr), EFI_INVALID_PARAMETER);

  // Software that sets the command register directly sees the same attributes.
  uint16_t command = 0x4;
  // The steps left only the memory bit set. Writing 0x4 clears it and sets bus master, and Get has
  // to follow the register.
  ASSERT_EQ(io->Pci.Write(io, EfiPciIoWidthUint16, PCI_COMMAND_OFFSET, 1, &command), EFI_SUCCESS);
  uint64_t current = 0;
  ASSERT_EQ(io->Attributes(io, EfiPciIoAttributeOperationGet, 0, &current), EFI_SUCCESS);
  EXPECT_EQ(current, ROM | BM);

  uint64_t plain = 0;
  ASSERT_EQ(nvme_->PciIo()->Attributes(nvme_->PciIo(), EfiPciIoAttributeOperationGet, 0, &plain),
            EFI_SUCCESS);
  EXPECT_EQ(plain & ROM, 0u) << "a device without an embedded ROM";
}

TEST_F(PciTest, BarAccessAndMapping) {
  EFI_PCI_IO_PROTOCOL *io = nvme_->PciIo();
  uint32_t value = 0xA5A5A5A5;
  ASSERT_EQ(io->Mem.Write(io, EfiPciIoWidthUint32, 0, 0x1C, 1, &value), EFI_SUCCESS);
  // Bar gives direct access to the bytes behind the BAR. All four bytes of the value are equal, so
  // byte order plays no part.
  EXPECT_EQ(nvme_->Bar(0)[0x1C], 0xA5);
  uint32_t back = 0;
  ASSERT_EQ(io->Mem.Read(io, EfiPciIoWidthUint32, 0, 0x1C, 1, &back), EFI_SUCCESS);
  EXPECT_EQ(back, value);
  // The BAR is 0x4000 bytes, so this is the first offset outside it. A bad offset is reported as
  // unsupported, a BAR of the wrong kind as an invalid parameter.
  EXPECT_EQ(io->Mem.Read(io, EfiPciIoWidthUint32, 0, 0x4000, 1, &back), EFI_UNSUPPORTED);
  EXPECT_EQ(io->Mem.Read(io, EfiPciIoWidthUint32, 4, 0, 1, &back), EFI_INVALID_PARAMETER) << "BAR 4 is I/O";
  EXPECT_EQ(io->Mem.Read(io, EfiPciIoWidthUint32, 1, 0, 1, &back), EFI_INVALID_PARAMETER)
      << "upper half of a 64-bit BAR";
  uint8_t port = 0x77;
  // Offset 0x1F is the last byte of the 0x20-byte I/O BAR; the next write starts just past it.
  ASSERT_EQ(io->Io.Write(io, EfiPciIoWidthUint8, 4, 0x1F, 1, &port), EFI_SUCCESS);
  EXPECT_EQ(io->Io.Write(io, EfiPciIoWidthUint8, 4, 0x20, 1, &port), EFI_UNSUPPORTED);
  EXPECT_EQ(nvme_->Bar(4)[0x1F], 0x77);

  UINT64 result = 0;
  // The low byte of the stored value, 0xA5A5A5A5 & 0xFF, already equals the wanted 0xA5, so the
  // poll ends in success.
  EXPECT_EQ(io->PollMem(io, EfiPciIoWidthUint32, 0, 0x1C, 0xFF, 0xA5, 1000, &result), EFI_SUCCESS);
  // The wanted value does not match, yet with no delay the call succeeds after its one read. The
  // result holds the full value, not the masked one.
  EXPECT_EQ(io->PollMem(io, EfiPciIoWidthUint32, 0, 0x1C, 0xFF, 0x00, 0, &result), EFI_SUCCESS)
      << "a zero delay reads once";
  EXPECT_EQ(result, 0xA5A5A5A5u);

  uint8_t buffer[64];
  UINTN bytes = sizeof buffer;
  EFI_PHYSICAL_ADDRESS device = 0;
  void *mapping = nullptr;
  ASSERT_EQ(io->Map(io, EfiPciIoOperationBusMasterRead, buffer, &bytes, &device, &mapping), EFI_SUCCESS);
  // Mapping is one to one: the device address is the host address, with no bounce buffer between.
  EXPECT_EQ(device, reinterpret_cast<uintptr_t>(buffer));
  EXPECT_NE(mapping, nullptr);
  EXPECT_EQ(io->Unmap(io, mapping), EFI_SUCCESS);
  EXPECT_EQ(io->Map(io, EfiPciIoOperationMaximum, buffer, &bytes, &device, &mapping), EFI_INVALID_PARAMETER);
}

TEST_F(PciTest, TopologyFaultsAreRefused) {
  EXPECT_THROW(bus_.AddFunction(*root0_, 0, 0, HostBridge()), std::invalid_argument);
  EXPECT_THROW(bus_.AddFunction(*nvme_, 0, 0, Nvme()), std::invalid_argument) << "not a bridge";
  // A device number has five bits, so 31 is the highest.
  EXPECT_THROW(bus_.AddFunction(*root0_, 32, 0, Nvme()), std::invalid_argument);
  PciFunctionSpec odd = Nvme();
  // A BAR size must be a power of two, or the sizing mask could not express it; 0x3000 is not.
  // Slot 3 is free, so the size is the only fault.
  odd.bars[2] = {PciBarKind::Memory32, 0x3000, 0};
  EXPECT_THROW(bus_.AddFunction(*root0_, 3, 0, odd), std::invalid_argument);
  EXPECT_THROW(bus_.AddRootBridge(0), std::invalid_argument);

  // A bridge below the root port widens the root port's subordinate bus.
  bus_.AddBridge(*port_, 1, 0, 4, RootPort());
  // Offset 0x1A is the subordinate bus number. It was 1 and must reach 4, the new bridge's
  // secondary bus, or configuration accesses for that bus would not be forwarded.
  EXPECT_EQ(port_->ReadConfig(0x1A, 1), 4u);
}

}  // namespace
}  // namespace sim
