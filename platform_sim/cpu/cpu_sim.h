// The simulated processor and chipset behind firmware_support/cpu_access.h: I/O ports,
// memory-mapped windows, MSRs, CPUID, the interrupt flag, the time-stamp counter and halt.
// Every access is logged so a boot report can show what the firmware did to the hardware.
//
// Widths are in bytes (1, 2, 4 or 8), as the CpuAccessBackend members receive them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "firmware_support/cpu_access.h"
#include "platform_sim/cpu/virtual_clock.h"

namespace sim {

class PciBus;

// Thrown by the default halt handler: the firmware stopped the processor for good.
class CpuHalted : public std::runtime_error {
 public:
  CpuHalted() : std::runtime_error("the processor was halted") {}
};

// Thrown for an access a real processor would fault on (#GP on an unknown MSR).
class CpuFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class AccessKind : uint8_t { PortRead, PortWrite, MmioRead, MmioWrite, MsrRead, MsrWrite };

struct CpuAccess {
  AccessKind kind;
  uint64_t address;  // port, physical address or MSR index
  uint8_t width;     // bytes; 8 for MSRs
  uint64_t value;
  uint64_t time_us;
  bool claimed;  // false: no device answered (reads return all ones)
};

struct PostCode {
  uint8_t width;
  uint64_t value;
  uint64_t time_us;
};

struct MmioWrite {
  uint64_t offset;  // from the window's base
  uint8_t width;
  uint64_t value;
};

class CpuSim {
 public:
  using PortRead = std::function<uint64_t(uint16_t port, uint8_t width)>;
  using PortWrite = std::function<void(uint16_t port, uint8_t width, uint64_t value)>;
  using MmioRead = std::function<uint64_t(uint64_t offset, uint8_t width)>;
  using MmioWriteFn = std::function<void(uint64_t offset, uint8_t width, uint64_t value)>;
  using HaltHandler = std::function<void()>;

  static constexpr uint16_t kPostCodePort = 0x80;
  static constexpr uint16_t kCmosIndexPort = 0x70, kCmosDataPort = 0x71;
  static constexpr uint16_t kCmosExtIndexPort = 0x72, kCmosExtDataPort = 0x73;
  static constexpr uint16_t kDefaultPmTimerPort = 0x1808;
  static constexpr uint64_t kPmTimerHz = 3579545;
  static constexpr uint64_t kEcamBase = 0xC0000000, kEcamSize = 0x10000000;
  static constexpr uint64_t kTraceHubBase = 0xFE100000, kTraceHubSize = 0x100000;

  explicit CpuSim(VirtualClock &clock);
  ~CpuSim();
  CpuSim(const CpuSim &) = delete;
  CpuSim &operator=(const CpuSim &) = delete;

  // The backend table; its members route to the instance activated last.
  static const CpuAccessBackend &Backend();
  void Activate();
  // Activates this processor and installs Backend() through `set_backend` (the
  // SetCpuAccessBackend of the support-library copy that should see it; each driver module
  // carries its own). Without an argument, the SetCpuAccessBackend linked into the process is
  // used, if any. Detach (also run by the destructor) deactivates this instance and restores the
  // built-in backend through the setters Attach used, so those must still be callable then.
  using BackendSetter = void (*)(const CpuAccessBackend *);
  void Attach(BackendSetter set_backend = nullptr);
  void Detach();

  // --- I/O ports. A handler claims [first, first + count); later mappings win.
  void MapPorts(uint16_t first, uint16_t count, PortRead read, PortWrite write);
  void SetPmTimerPort(uint16_t port);  // moves the ACPI PM timer (24-bit, 3.579545 MHz)
  std::vector<PostCode> PostCodes() const;

  // CMOS: bank 0 behind 0x70/0x71 (standard RTC RAM), bank 1 behind 0x72/0x73 (extended
  // RAM). 128 bytes each; the index port's bit 7 is ignored (on 0x70 it masks NMI).
  uint8_t Cmos(int bank, uint8_t index) const { return cmos_[bank & 1][index & 0x7F]; }
  void SetCmos(int bank, uint8_t index, uint8_t value) { cmos_[bank & 1][index & 0x7F] = value; }

  // --- Memory-mapped windows: a handler claims [base, base + size) and sees offsets.
  void MapMmio(uint64_t base, uint64_t size, MmioRead read, MmioWriteFn write);
  // The PCI Express configuration window (ECAM) at 0xC0000000 over the given bus.
  void AttachPciBus(PciBus &bus, uint64_t base = kEcamBase);
  // The trace hub window at 0xFE100000: reads come from a register store tests preset
  // (SetTraceHubByte), every write is recorded in order.
  void SetTraceHubByte(uint64_t offset, uint8_t value);
  const std::vector<MmioWrite> &TraceHubWrites() const { return trace_hub_writes_; }

  // --- MSRs. Known ones start with plausible values; reading or writing an unknown index
  // throws CpuFault. IA32_TIME_STAMP_COUNTER (0x10) reads the TSC.
  void SetMsr(uint32_t index, uint64_t value) { msrs_[index] = value; }
  uint64_t Msr(uint32_t index) const;
  bool HasMsr(uint32_t index) const { return index == 0x10 || msrs_.count(index) != 0; }

  // --- CPUID: a fixed simulated x86-64 processor (GenuineIntel, signature 0x000906A3 by
  // default); any leaf can be overridden. Leaves beyond the table return zeros.
  void SetCpuid(uint32_t leaf, uint32_t subleaf, CpuidResult result);
  void SetProcessorSignature(uint32_t eax_leaf1);
  CpuidResult Cpuid(uint32_t leaf, uint32_t subleaf) const;

  // --- Control registers, as a UEFI x64 platform leaves them for boot services: CR0 with
  // paging, protection, write protect and the FPU bits (0x80010033), CR4 with PAE, PGE, MCE, DE
  // and the SSE enables (0x6E8), CR3 at the simulated page tables' place, CR2 and CR8 zero.
  // Writes are kept when they leave the host's execution alone (flags of CR0 and CR4 other than
  // PG, PE and PAE; CR2; CR8); a write that would switch page tables (CR3) or leave paging or
  // long mode throws CpuFault, since a host process cannot follow it.
  uint64_t ReadControlRegister(unsigned index);
  void WriteControlRegister(unsigned index, uint64_t value);
  static constexpr uint64_t kInitialCr0 = 0x80010033, kInitialCr3 = 0x7F000, kInitialCr4 = 0x6E8;

  // --- Interrupt flag (enabled at power-on, as DXE runs with the timer interrupt on).
  bool InterruptsEnabled() const { return interrupts_enabled_; }
  uint64_t InterruptDisableCount() const { return interrupt_disables_; }

  // --- Time. The TSC and PM timer derive from the virtual clock; each read costs
  // read_cost_us of virtual time so that polling loops make progress.
  void SetTscFrequency(uint64_t hz) { tsc_hz_ = hz; }
  uint64_t TscFrequency() const { return tsc_hz_; }
  void SetTimerReadCost(uint64_t microseconds) { read_cost_us_ = microseconds; }
  uint64_t Tsc() const;
  uint32_t PmTimer() const;

  // --- Halt: recorded, then the handler runs; it must not return (if it does, CpuHalted is
  // thrown anyway). The default throws CpuHalted.
  void SetHaltHandler(HaltHandler handler) { halt_handler_ = std::move(handler); }
  uint64_t HaltCount() const { return halts_; }

  // Every port, MMIO and MSR access in order (trace hub and ECAM included).
  const std::vector<CpuAccess> &AccessLog() const { return log_; }
  void ClearLog() { log_.clear(); }

  // Entry points the backend thunks call; usable directly in tests.
  uint64_t IoRead(uint16_t port, uint8_t width);
  void IoWrite(uint16_t port, uint8_t width, uint64_t value);
  uint64_t MmioReadAt(uint64_t address, uint8_t width);
  void MmioWriteAt(uint64_t address, uint8_t width, uint64_t value);
  uint64_t ReadMsr(uint32_t index);
  void WriteMsr(uint32_t index, uint64_t value);
  bool SetInterruptsEnabled(bool enabled);  // returns the previous state
  uint64_t ReadTsc();
  [[noreturn]] void Halt();

 private:
  struct PortRange {
    uint16_t first;
    uint32_t count;
    PortRead read;
    PortWrite write;
  };
  struct MmioRange {
    uint64_t base, size;
    MmioRead read;
    MmioWriteFn write;
  };
  const PortRange *FindPort(uint16_t port) const;
  const MmioRange *FindMmio(uint64_t address) const;
  void InstallDefaultDevices();

  VirtualClock &clock_;
  std::vector<PortRange> ports_;
  std::vector<MmioRange> mmio_;
  std::vector<CpuAccess> log_;
  uint8_t cmos_[2][128] = {};
  uint8_t cmos_index_[2] = {};
  uint16_t pm_timer_port_ = 0;
  std::map<uint32_t, uint64_t> msrs_;
  std::map<std::pair<uint32_t, uint32_t>, CpuidResult> cpuid_;
  std::map<uint64_t, uint8_t> trace_hub_regs_;
  std::vector<MmioWrite> trace_hub_writes_;
  uint64_t control_[16] = {kInitialCr0, 0, 0, kInitialCr3, kInitialCr4};
  bool interrupts_enabled_ = true;
  uint64_t interrupt_disables_ = 0;
  uint64_t tsc_hz_ = 2400000000ULL;
  uint64_t read_cost_us_ = 1;
  uint64_t halts_ = 0;
  HaltHandler halt_handler_;
  std::vector<BackendSetter> setters_;
};

}  // namespace sim
