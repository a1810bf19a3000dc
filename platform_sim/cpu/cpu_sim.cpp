/*
 * Routes hardware accesses from a table of plain functions to the one active CpuSim, which answers
 * them from mapped ranges, register maps and a virtual clock. Port and memory accesses look up the
 * newest matching range, mask the value to the access width and append a log entry; MSR accesses
 * are logged too, even when they end in a fault. Constructing an object only sets up its devices
 * and registers: Attach or Activate must run before the table's functions can reach it. Faults and
 * halts leave as C++ exceptions, so they unwind through the calling firmware code.
 */
#include "platform_sim/cpu/cpu_sim.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform_sim/devices/pci.h"

// The support library's setter, when this process links one (tests of the simulator alone do not).
extern void SetCpuAccessBackend(const CpuAccessBackend *Backend) __attribute__((weak));

namespace sim {

namespace {

// Shared by all the backend functions, because the table's members receive no context argument.
// Activate overwrites it, and Detach clears it only if it still points to that instance.
CpuSim *g_active = nullptr;

CpuSim &Active() {
  if (g_active == nullptr) {
    std::fprintf(stderr, "sim: a CPU access reached the simulator with no CpuSim attached\n");
    std::abort();
  }
  return *g_active;
}

// Width 1 gives 0xFF and width 4 gives 0xFFFFFFFF. Width 8 is handled apart because shifting a
// 64-bit value by 64 is undefined.
uint64_t WidthMask(uint8_t width) {
  return width >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * width)) - 1;
}

UINT64 BackendIoRead(UINT16 port, UINT8 width) {
  return Active().IoRead(port, width);
}
void BackendIoWrite(UINT16 port, UINT8 width, UINT64 value) {
  Active().IoWrite(port, width, value);
}
UINT64 BackendMmioRead(UINTN address, UINT8 width) {
  return Active().MmioReadAt(address, width);
}
void BackendMmioWrite(UINTN address, UINT8 width, UINT64 value) {
  Active().MmioWriteAt(address, width, value);
}
UINT64 BackendReadMsr(UINT32 index) {
  return Active().ReadMsr(index);
}
void BackendWriteMsr(UINT32 index, UINT64 value) {
  Active().WriteMsr(index, value);
}
CpuidResult BackendCpuid(UINT32 leaf, UINT32 subleaf) {
  return Active().Cpuid(leaf, subleaf);
}
BOOLEAN BackendSetInterrupts(BOOLEAN enabled) {
  return Active().SetInterruptsEnabled(enabled != 0) ? TRUE : FALSE;
}
UINT64 BackendReadTsc() {
  return Active().ReadTsc();
}
void BackendHalt() {
  Active().Halt();
}

// Initialized by position, so the order here must follow the member order of CpuAccessBackend.
constexpr CpuAccessBackend kBackend = {BackendIoRead,  BackendIoWrite,  BackendMmioRead, BackendMmioWrite,
                                       BackendReadMsr, BackendWriteMsr, BackendCpuid,    BackendSetInterrupts,
                                       BackendReadTsc, BackendHalt};

// Four ASCII characters as CPUID returns them in a register.
constexpr UINT32 Chars(const char (&s)[5]) {
  // The first character lands in the lowest byte: "Genu" gives 0x756E6547.
  return static_cast<UINT32>(s[0]) | static_cast<UINT32>(s[1]) << 8 | static_cast<UINT32>(s[2]) << 16 |
         static_cast<UINT32>(s[3]) << 24;
}

// Handled apart from the msrs_ map, since its value is computed from the clock.
constexpr uint32_t kMsrTsc = 0x10;

}  // namespace

CpuSim::CpuSim(VirtualClock &clock) : clock_(clock) {
  InstallDefaultDevices();
}

CpuSim::~CpuSim() {
  Detach();
}

const CpuAccessBackend &CpuSim::Backend() {
  return kBackend;
}

void CpuSim::Activate() {
  g_active = this;
}

// Can be called once for each module that has its own setter; all of them are remembered for
// Detach. With no setter available the instance is still activated, so direct use of Backend()
// works.
void CpuSim::Attach(BackendSetter set_backend) {
  Activate();
  if (set_backend == nullptr) set_backend = &SetCpuAccessBackend;  // weak: NULL when not linked
  if (set_backend == nullptr) return;
  set_backend(&kBackend);
  setters_.push_back(set_backend);
}

// Emptying the list makes a second call harmless, which matters because the destructor calls this
// again after an explicit Detach. Another instance that has become active since stays active.
void CpuSim::Detach() {
  if (g_active == this) g_active = nullptr;
  for (BackendSetter set_backend : setters_) set_backend(nullptr);
  setters_.clear();
}

void CpuSim::InstallDefaultDevices() {
  // POST code port: recorded through the access log only.
  MapPorts(
      kPostCodePort, 1, [](uint16_t, uint8_t) { return uint64_t{0}; }, [](uint16_t, uint8_t, uint64_t) {});
  // Each bank is an index and data port pair: a write to the first port selects the byte that the
  // second one reads or writes. The handlers capture this, which is one reason the class cannot be
  // copied.
  for (int bank = 0; bank < 2; ++bank) {
    const uint16_t index_port = bank == 0 ? kCmosIndexPort : kCmosExtIndexPort;
    MapPorts(
        index_port, 2,
        [this, bank, index_port](uint16_t port, uint8_t) -> uint64_t {
          if (port == index_port) return cmos_index_[bank];
          // The mask applies only when the array is accessed, so index 0x8F reaches byte 0x0F
          // while the index port still reads back 0x8F.
          return cmos_[bank][cmos_index_[bank] & 0x7F];
        },
        [this, bank, index_port](uint16_t port, uint8_t, uint64_t value) {
          if (port == index_port)
            cmos_index_[bank] = static_cast<uint8_t>(value);
          else
            cmos_[bank][cmos_index_[bank] & 0x7F] = static_cast<uint8_t>(value);
        });
  }
  SetPmTimerPort(kDefaultPmTimerPort);

  // Writes go to the record only and never change the register store, so reading an offset back
  // gives the preset bytes, not what was written.
  MapMmio(
      kTraceHubBase, kTraceHubSize,
      [this](uint64_t offset, uint8_t width) {
        uint64_t value = 0;
        // Builds the value from single bytes, lowest offset first, with unset bytes as zero: 0x34
        // at offset 0 and 0x12 at offset 1 read as 0x1234 at width 2.
        for (uint8_t i = 0; i < width; ++i) {
          auto it = trace_hub_regs_.find(offset + i);
          value |= static_cast<uint64_t>(it == trace_hub_regs_.end() ? 0 : it->second) << (8 * i);
        }
        return value;
      },
      [this](uint64_t offset, uint8_t width, uint64_t value) {
        trace_hub_writes_.push_back({offset, width, value});
      });

  // MSRs a DXE driver commonly reads, with values of a plausible laptop processor.
  msrs_ = {
      {0x17, 0x0010000000000000ULL},   // IA32_PLATFORM_ID
      {0x1B, 0x00000000FEE00900ULL},   // IA32_APIC_BASE: enabled, boot processor
      {0x3A, 0x0000000000000005ULL},   // IA32_FEATURE_CONTROL: locked, VMX in SMX off
      {0x8B, 0x0000042A00000000ULL},   // IA32_BIOS_SIGN_ID: microcode revision
      {0xCE, 0x0000000800081800ULL},   // MSR_PLATFORM_INFO: bit 35 (BIOS Guard available) set
      {0xFE, 0x0000000000001D0AULL},   // IA32_MTRRCAP
      {0x110, 0x0000000000000002ULL},  // BIOS Guard enabled (bit 1)
      {0x198, 0x0000000000001800ULL},  // IA32_PERF_STATUS
      {0x199, 0x0000000000001800ULL},  // IA32_PERF_CTL
      {0x1A0, 0x0000000000850089ULL},  // IA32_MISC_ENABLE
      {0x2FF, 0x0000000000000C06ULL},  // IA32_MTRR_DEF_TYPE
  };
  SetProcessorSignature(0x000906A3);
}

// Rewrites the whole default table, not just leaf 1, so SetCpuid overrides of these leaves must
// come after this call.
void CpuSim::SetProcessorSignature(uint32_t eax_leaf1) {
  // The vendor string is read in the order EBX, EDX, ECX, which is why its last four letters stand
  // before the final field.
  cpuid_[{0, 0}] = {0x20, Chars("Genu"), Chars("ntel"), Chars("ineI")};
  cpuid_[{1, 0}] = {eax_leaf1, 0x00100800, 0x7FFAFBFF, 0xBFEBFBFF};
  cpuid_[{7, 0}] = {0, 0x239C27EB, 0x98C007BC, 0xFC184410};
  // This gives 2.4 GHz, matching the initial tsc_hz_. SetTscFrequency does not update this leaf,
  // so a test that changes the frequency has to override the leaf as well.
  cpuid_[{0x15, 0}] = {2, 125, 38400000, 0};  // TSC = 38.4 MHz crystal x 125 / 2
  cpuid_[{0x16, 0}] = {2400, 4700, 100, 0};   // base, maximum, bus MHz
  cpuid_[{0x80000000, 0}] = {0x80000008, 0, 0, 0};
  cpuid_[{0x80000001, 0}] = {0, 0, 0x00000121, 0x2C100800};
  // The array holds 48 characters plus a terminator. The unused tail is zero-filled, so the three
  // 16-byte copies below stay inside it and fill leaves 0x80000002 to 0x80000004.
  static const char kBrand[49] = "Simulated x86-64 Processor @ 2.40GHz";
  for (uint32_t leaf = 0; leaf < 3; ++leaf) {
    UINT32 r[4];
    std::memcpy(r, kBrand + leaf * 16, 16);
    cpuid_[{0x80000002 + leaf, 0}] = {r[0], r[1], r[2], r[3]};
  }
  cpuid_[{0x80000008, 0}] = {0x00003027, 0, 0, 0};  // 39 physical, 48 linear address bits
}

void CpuSim::SetCpuid(uint32_t leaf, uint32_t subleaf, CpuidResult result) {
  cpuid_[{leaf, subleaf}] = result;
}

CpuidResult CpuSim::Cpuid(uint32_t leaf, uint32_t subleaf) const {
  auto it = cpuid_.find({leaf, subleaf});
  // An unlisted subleaf falls back to subleaf 0 of the same leaf, so leaf 7 subleaf 1 returns the
  // data of subleaf 0 unless it is set explicitly.
  if (it == cpuid_.end()) it = cpuid_.find({leaf, 0});
  return it == cpuid_.end() ? CpuidResult{0, 0, 0, 0} : it->second;
}

void CpuSim::MapPorts(uint16_t first, uint16_t count, PortRead read, PortWrite write) {
  ports_.push_back({first, count, std::move(read), std::move(write)});
}

void CpuSim::SetPmTimerPort(uint16_t port) {
  // Zero means that no timer is mapped yet. Otherwise the old range is removed first, so the
  // previous port stops answering; it is recognized by its first port and its length of 4.
  if (pm_timer_port_ != 0)
    std::erase_if(ports_, [this](const PortRange &r) { return r.first == pm_timer_port_ && r.count == 4; });
  pm_timer_port_ = port;
  MapPorts(
      port, 4, [this](uint16_t, uint8_t) -> uint64_t { return PmTimer(); },
      [](uint16_t, uint8_t, uint64_t) {});
}

const CpuSim::PortRange *CpuSim::FindPort(uint16_t port) const {
  // Searches from the newest mapping back, so a later range hides an earlier one. Only the
  // starting port of an access is compared, not its full width. The count is 32 bits wide, so a
  // range ending at port 0xFFFF does not wrap. The pointer returned is valid only until ports_
  // changes.
  for (auto it = ports_.rbegin(); it != ports_.rend(); ++it)
    if (port >= it->first && port < it->first + it->count) return &*it;
  return nullptr;
}

const CpuSim::MmioRange *CpuSim::FindMmio(uint64_t address) const {
  // Comparing the distance from the base, rather than computing base + size, avoids overflow for a
  // window at the top of the address space.
  for (auto it = mmio_.rbegin(); it != mmio_.rend(); ++it)
    if (address >= it->base && address - it->base < it->size) return &*it;
  return nullptr;
}

// Derived from the access log, so ClearLog also discards the POST codes.
std::vector<PostCode> CpuSim::PostCodes() const {
  std::vector<PostCode> codes;
  for (const CpuAccess &a : log_)
    if (a.kind == AccessKind::PortWrite && a.address == kPostCodePort)
      codes.push_back({a.width, a.value, a.time_us});
  return codes;
}

uint64_t CpuSim::IoRead(uint16_t port, uint8_t width) {
  const PortRange *range = FindPort(port);
  // Time advances before the handler runs, so the value and the log entry both include the cost of
  // this read. Other ports cost no time.
  if (range != nullptr && port == pm_timer_port_) clock_.Advance(read_cost_us_);
  // An unclaimed port reads as all ones for the width, such as 0xFFFF for two bytes.
  uint64_t value = range ? range->read(port, width) & WidthMask(width) : WidthMask(width);
  log_.push_back({AccessKind::PortRead, port, width, value, clock_.Microseconds(), range != nullptr});
  return value;
}

void CpuSim::IoWrite(uint16_t port, uint8_t width, uint64_t value) {
  value &= WidthMask(width);
  const PortRange *range = FindPort(port);
  // Logged before the handler runs, so the entry is kept even if the handler throws, and accesses
  // made by the handler follow it.
  log_.push_back({AccessKind::PortWrite, port, width, value, clock_.Microseconds(), range != nullptr});
  if (range) range->write(port, width, value);
}

void CpuSim::MapMmio(uint64_t base, uint64_t size, MmioRead read, MmioWriteFn write) {
  mmio_.push_back({base, size, std::move(read), std::move(write)});
}

// The handlers hold a reference to the bus, so it must outlive this object's use of the window.
void CpuSim::AttachPciBus(PciBus &bus, uint64_t base) {
  MapMmio(
      base, kEcamSize, [&bus](uint64_t offset, uint8_t width) { return bus.EcamRead(offset, width); },
      [&bus](uint64_t offset, uint8_t width, uint64_t value) { bus.EcamWrite(offset, width, value); });
}

void CpuSim::SetTraceHubByte(uint64_t offset, uint8_t value) {
  trace_hub_regs_[offset] = value;
}

uint64_t CpuSim::MmioReadAt(uint64_t address, uint8_t width) {
  const MmioRange *range = FindMmio(address);
  uint64_t value = range ? range->read(address - range->base, width) & WidthMask(width) : WidthMask(width);
  log_.push_back({AccessKind::MmioRead, address, width, value, clock_.Microseconds(), range != nullptr});
  return value;
}

void CpuSim::MmioWriteAt(uint64_t address, uint8_t width, uint64_t value) {
  value &= WidthMask(width);
  const MmioRange *range = FindMmio(address);
  log_.push_back({AccessKind::MmioWrite, address, width, value, clock_.Microseconds(), range != nullptr});
  if (range) range->write(address - range->base, width, value);
}

// Gives the value without logging or advancing the clock, which suits inspection by tests; ReadMsr
// is the path that does both.
uint64_t CpuSim::Msr(uint32_t index) const {
  if (index == kMsrTsc) return Tsc();
  auto it = msrs_.find(index);
  if (it == msrs_.end()) {
    char text[64];
    std::snprintf(text, sizeof text, "#GP: read of unknown MSR 0x%X", index);
    throw CpuFault(text);
  }
  return it->second;
}

uint64_t CpuSim::ReadMsr(uint32_t index) {
  if (index == kMsrTsc) clock_.Advance(read_cost_us_);
  const bool known = HasMsr(index);
  // The unknown case logs zero instead of calling Msr, which would throw before the entry was
  // written. The call below then raises the fault.
  log_.push_back({AccessKind::MsrRead, index, 8, known ? Msr(index) : 0, clock_.Microseconds(), known});
  return Msr(index);
}

void CpuSim::WriteMsr(uint32_t index, uint64_t value) {
  const bool known = HasMsr(index);
  log_.push_back({AccessKind::MsrWrite, index, 8, value, clock_.Microseconds(), known});
  if (!known) {
    char text[64];
    std::snprintf(text, sizeof text, "#GP: write of unknown MSR 0x%X", index);
    throw CpuFault(text);
  }
  // A TSC write is logged but not stored, because reads are always computed from the clock.
  if (index != kMsrTsc) msrs_[index] = value;
}

namespace {
// CR0.PE, CR0.PG and CR4.PAE keep the processor in long mode; the host runs on in it.
constexpr uint64_t kCr0ModeBits = 0x80000001, kCr4ModeBits = 0x20;
}  // namespace

uint64_t CpuSim::ReadControlRegister(unsigned index) {
  if (index != 0 && index != 2 && index != 3 && index != 4 && index != 8) {
    char text[64];
    std::snprintf(text, sizeof text, "#UD: move from CR%u, which does not exist", index);
    throw CpuFault(text);
  }
  return control_[index];
}

void CpuSim::WriteControlRegister(unsigned index, uint64_t value) {
  char text[160];
  // The old value is needed before the index is validated, so the bound check keeps the array read
  // in range.
  const uint64_t old = index < 16 ? control_[index] : 0;
  // XOR leaves the bits that would change. Writing 0x80000033 over CR0's initial 0x80010033
  // changes only bit 16 and is kept; writing 0x00010033 clears bit 31, paging, and throws. CR3
  // accepts only the value it already holds.
  const bool modeKept = (index == 0 && ((value ^ old) & kCr0ModeBits) == 0) ||
                        (index == 4 && ((value ^ old) & kCr4ModeBits) == 0) || index == 2 || index == 8 ||
                        (index == 3 && value == old);
  if (index != 0 && index != 2 && index != 3 && index != 4 && index != 8) {
    std::snprintf(text, sizeof text, "#UD: move to CR%u, which does not exist", index);
    throw CpuFault(text);
  }
  if (!modeKept) {
    std::snprintf(text, sizeof text,
                  "move to CR%u of 0x%llX (was 0x%llX): %s, which a host process cannot follow", index,
                  static_cast<unsigned long long>(value), static_cast<unsigned long long>(old),
                  index == 3 ? "a switch of page tables" : "a change of the processor's mode");
    throw CpuFault(text);
  }
  control_[index] = value;
}

bool CpuSim::SetInterruptsEnabled(bool enabled) {
  const bool previous = interrupts_enabled_;
  // Counts only changes from enabled to disabled, so disabling again while already disabled adds
  // nothing.
  if (previous && !enabled) ++interrupt_disables_;
  interrupts_enabled_ = enabled;
  return previous;
}

uint64_t CpuSim::Tsc() const {
  // The 128-bit product is needed because at 2.4 GHz a 64-bit one would overflow after about two
  // hours of virtual time. One microsecond gives 2400 ticks.
  return static_cast<uint64_t>(static_cast<unsigned __int128>(clock_.Microseconds()) * tsc_hz_ / 1000000);
}

uint32_t CpuSim::PmTimer() const {
  // The counter keeps 24 bits and so wraps about every 4.7 seconds; callers measuring an interval
  // must allow for that.
  return static_cast<uint32_t>(static_cast<unsigned __int128>(clock_.Microseconds()) * kPmTimerHz / 1000000) &
         0xFFFFFF;
}

uint64_t CpuSim::ReadTsc() {
  // Advancing first means that successive reads move forward, so a loop waiting on the TSC ends.
  // Tsc() alone leaves time unchanged.
  clock_.Advance(read_cost_us_);
  return Tsc();
}

void CpuSim::Halt() {
  ++halts_;
  // The handler may leave by throwing its own exception. If it returns or none is set, the throw
  // below keeps the promise that this function does not return.
  if (halt_handler_) halt_handler_();
  throw CpuHalted();
}

}  // namespace sim
