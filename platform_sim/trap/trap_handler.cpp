#include "platform_sim/trap/trap_handler.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>

#include "platform_sim/cpu/cpu_sim.h"
#include "platform_sim/platform.h"
#include "platform_sim/trap/image_guard.h"
#include "platform_sim/trap/mmio_windows.h"
#include "platform_sim/trap/x86_decode.h"

namespace sim {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGILL, SIGFPE, SIGTRAP, SIGBUS};
struct sigaction g_previous[sizeof kSignals / sizeof kSignals[0]];
TrapState g_state;
int g_imageDepth = 0;
bool g_tscFaults = false;  // PR_TSC_SIGSEGV is set
// Host code ran one rdtsc with the counter readable again; the single-step trap after it
// disables it once more.
bool g_steppingHostTsc = false;

constexpr uint64_t kTrapFlag = 0x100, kInterruptFlag = 0x200;

// ModRM/opcode register numbers to the saved context's slots.
constexpr int kRegisterSlot[16] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI,
                                   REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15};

uint64_t Mask(unsigned width) {
  return width >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * width)) - 1;
}

uint64_t &Gpr(ucontext_t *uc, unsigned reg) {
  return reinterpret_cast<uint64_t &>(uc->uc_mcontext.gregs[kRegisterSlot[reg & 15]]);
}

// A register write as the processor does it: 32-bit results clear the upper half, 8- and 16-bit
// ones keep the rest.
void WriteRegister(ucontext_t *uc, unsigned reg, bool highByte, unsigned width, uint64_t value) {
  uint64_t &r = Gpr(uc, reg);
  if (highByte) {
    r = (r & ~uint64_t{0xFF00}) | ((value & 0xFF) << 8);
  } else if (width >= 4) {
    r = value & Mask(width);
  } else {
    r = (r & ~Mask(width)) | (value & Mask(width));
  }
}

uint64_t ReadRegister(ucontext_t *uc, unsigned reg, bool highByte, unsigned width) {
  const uint64_t r = Gpr(uc, reg);
  return highByte ? (r >> 8) & 0xFF : r & Mask(width);
}

void ChainToPrevious(int sig, siginfo_t *info, void *context) {
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
    if (kSignals[i] != sig) continue;
    const struct sigaction &old = g_previous[i];
    if (old.sa_flags & SA_SIGINFO) {
      old.sa_sigaction(sig, info, context);
    } else if (old.sa_handler == SIG_IGN) {
      return;
    } else if (old.sa_handler != SIG_DFL) {
      old.sa_handler(sig);
    } else {
      // The default action, as if we had never been here: a fault recurs when the instruction
      // runs again, a trap has to be raised anew.
      signal(sig, SIG_DFL);
      if (sig == SIGTRAP) raise(sig);
    }
    return;
  }
}

CpuSim *Cpu() {
  Platform *platform = Platform::CurrentOrNull();
  return platform == nullptr ? nullptr : &platform->Cpu();
}

// The interrupt flag the image saved with pushfq; pop r64 just before this cli is the host's;
// make it the simulated processor's.
void CorrectSavedFlags(ucontext_t *uc, const ImageCode &code, const uint8_t *rip, bool enabled) {
  const uint64_t at = reinterpret_cast<uint64_t>(rip);
  int reg = -1;
  if (at - code.base >= 2 && rip[-2] == 0x9C && (rip[-1] & 0xF8) == 0x58) reg = rip[-1] & 7;
  if (at - code.base >= 3 && rip[-3] == 0x9C && rip[-2] == 0x41 && (rip[-1] & 0xF8) == 0x58)
    reg = 8 + (rip[-1] & 7);
  if (reg < 0) return;
  uint64_t &flags = Gpr(uc, static_cast<unsigned>(reg));
  flags = enabled ? flags | kInterruptFlag : flags & ~kInterruptFlag;
}

char g_what[512];

// Performs the instruction at the fault on the simulated processor. False: not ours to emulate
// (g_what says why).
bool Emulate(ucontext_t *uc, const siginfo_t *info, const ImageCode &code, CpuSim &cpu) {
  greg_t *g = uc->uc_mcontext.gregs;
  const uint8_t *rip = reinterpret_cast<const uint8_t *>(g[REG_RIP]);
  const size_t available = static_cast<size_t>(code.base + code.size - reinterpret_cast<uint64_t>(rip));
  const x86::Instruction in = x86::Decode(rip, available < 15 ? available : 15);
  const uint64_t faultAddress = reinterpret_cast<uint64_t>(info->si_addr);
  const bool mmio = info->si_code != SI_KERNEL && IsMmioWindowAddress(faultAddress);
  if (info->si_code != SI_KERNEL && !mmio) {
    std::snprintf(g_what, sizeof g_what, "page fault at address 0x%llX (instruction %s)",
                  static_cast<unsigned long long>(faultAddress),
                  x86::Bytes(rip, available < 8 ? available : 8).c_str());
    return false;
  }
  uint64_t &rax = Gpr(uc, 0), &rcx = Gpr(uc, 1), &rdx = Gpr(uc, 2);
  switch (mmio ? in.op : x86::Op::kUnknown) {
    case x86::Op::kLoad: {
      uint64_t v = cpu.MmioReadAt(faultAddress, in.width) & Mask(in.width);
      if (in.extend == x86::Extend::kSign) {
        const unsigned shift = 64 - 8 * in.width;
        v = static_cast<uint64_t>(static_cast<int64_t>(v << shift) >> shift);
      }
      WriteRegister(uc, in.reg, in.highByte, in.destWidth, v);
      g[REG_RIP] += in.length;
      return true;
    }
    case x86::Op::kStore:
      cpu.MmioWriteAt(faultAddress, in.width, ReadRegister(uc, in.reg, in.highByte, in.width));
      g[REG_RIP] += in.length;
      return true;
    case x86::Op::kStoreImm:
      cpu.MmioWriteAt(faultAddress, in.width, in.immediate & Mask(in.width));
      g[REG_RIP] += in.length;
      return true;
    default:
      break;
  }
  if (mmio) {
    std::snprintf(g_what, sizeof g_what,
                  "access to MMIO address 0x%llX by an instruction the simulator does not decode (%s)",
                  static_cast<unsigned long long>(faultAddress),
                  x86::Bytes(rip, available < 8 ? available : 8).c_str());
    return false;
  }
  switch (in.op) {
    case x86::Op::kIn: {
      const uint16_t port = in.portInDx ? static_cast<uint16_t>(rdx) : in.port;
      WriteRegister(uc, 0, false, in.width, cpu.IoRead(port, in.width));
      break;
    }
    case x86::Op::kOut: {
      const uint16_t port = in.portInDx ? static_cast<uint16_t>(rdx) : in.port;
      cpu.IoWrite(port, in.width, rax & Mask(in.width));
      break;
    }
    case x86::Op::kRdmsr: {
      const uint64_t v = cpu.ReadMsr(static_cast<uint32_t>(rcx));
      rax = v & 0xFFFFFFFF;
      rdx = v >> 32;
      break;
    }
    case x86::Op::kWrmsr:
      cpu.WriteMsr(static_cast<uint32_t>(rcx), (rdx << 32) | (rax & 0xFFFFFFFF));
      break;
    case x86::Op::kCli:
      CorrectSavedFlags(uc, code, rip, cpu.InterruptsEnabled());
      cpu.SetInterruptsEnabled(false);
      break;
    case x86::Op::kSti:
      cpu.SetInterruptsEnabled(true);
      break;
    case x86::Op::kRdtsc:
    case x86::Op::kRdtscp: {
      const uint64_t v = cpu.ReadTsc();
      rax = v & 0xFFFFFFFF;
      rdx = v >> 32;
      if (in.op == x86::Op::kRdtscp) rcx = 0;  // IA32_TSC_AUX: processor 0
      break;
    }
    case x86::Op::kWbinvd:  // the simulated processor has no caches to write back
      break;
    case x86::Op::kMovFromCr:
      WriteRegister(uc, in.reg, false, 8, cpu.ReadControlRegister(in.controlRegister));
      break;
    case x86::Op::kMovToCr:
      cpu.WriteControlRegister(in.controlRegister, ReadRegister(uc, in.reg, false, 8));
      break;
    case x86::Op::kHlt:
      g[REG_RIP] += in.length;  // a halt that returns resumes after it
      cpu.Halt();
    default:
      std::snprintf(g_what, sizeof g_what, "general protection fault (instruction %s)",
                    x86::Bytes(rip, available < 8 ? available : 8).c_str());
      return false;
  }
  g[REG_RIP] += in.length;
  return true;
}

bool HostInstructionIsRdtsc(const uint8_t *rip) {
  return (rip[0] == 0x0F && rip[1] == 0x31) || (rip[0] == 0x0F && rip[1] == 0x01 && rip[2] == 0xF9);
}

void OnSignal(int sig, siginfo_t *info, void *context) {
  ucontext_t *uc = static_cast<ucontext_t *>(context);
  greg_t *g = uc->uc_mcontext.gregs;
  const uint64_t rip = static_cast<uint64_t>(g[REG_RIP]);

  if (sig == SIGTRAP && g_steppingHostTsc) {
    g_steppingHostTsc = false;
    g[REG_EFL] &= ~static_cast<greg_t>(kTrapFlag);
    prctl(PR_SET_TSC, PR_TSC_SIGSEGV, 0, 0, 0);
    return;
  }
  const ImageCode *code = FindImageCode(rip);
  if (code == nullptr && sig == SIGSEGV && info->si_code != SI_KERNEL && g_imageDepth > 0 &&
      reinterpret_cast<uint64_t>(info->si_addr) == rip) {
    // Image code called where no code is (a member the platform leaves NULL, a table slot it
    // does not fill, a wild pointer): the fault is at the target, and the return address the
    // call pushed names the caller. That ends the image, not the process.
    uint64_t returnAddress = 0;
    std::memcpy(&returnAddress, reinterpret_cast<const void *>(g[REG_RSP]), sizeof returnAddress);
    if (const ImageCode *caller = FindImageCode(returnAddress); caller != nullptr && InsideImage()) {
      std::snprintf(g_what, sizeof g_what,
                    "called address 0x%llX, where there is no code (a service or protocol member the "
                    "platform does not provide, or a wild pointer)",
                    static_cast<unsigned long long>(rip));
      LeaveImage(nullptr, caller, returnAddress, g_what);
    }
  }
  if (code == nullptr) {
    // Host code reading the time-stamp counter while an image runs: let that one rdtsc run.
    if (sig == SIGSEGV && info->si_code == SI_KERNEL && g_tscFaults &&
        HostInstructionIsRdtsc(reinterpret_cast<const uint8_t *>(rip))) {
      prctl(PR_SET_TSC, PR_TSC_ENABLE, 0, 0, 0);
      g[REG_EFL] |= static_cast<greg_t>(kTrapFlag);
      g_steppingHostTsc = true;
      return;
    }
    ChainToPrevious(sig, info, context);
    return;
  }
  CpuSim *cpu = Cpu();
  if (sig == SIGSEGV && cpu != nullptr) {
    bool handled = false;
    std::exception_ptr event;
    try {
      handled = Emulate(uc, info, *code, *cpu);
    } catch (const CpuFault &fault) {
      std::snprintf(g_what, sizeof g_what, "%s", fault.what());
    } catch (...) {
      event = std::current_exception();
    }
    // A reset, a halt or another event of the simulated machine continues from the image's
    // guarded call (left outside the catch block, so that the handled exception is released).
    if (event) LeaveImage(std::move(event), code, rip);
    if (handled) return;
  } else if (sig == SIGSEGV) {
    std::snprintf(g_what, sizeof g_what, "privileged instruction with no simulated processor");
  } else {
    const uint64_t from = sig == SIGTRAP && info->si_code == SI_KERNEL && rip > code->base ? rip - 1 : rip;
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(from);
    const size_t available = static_cast<size_t>(code->base + code->size - from);
    const char *kind = sig == SIGILL    ? "unknown instruction"
                       : sig == SIGFPE  ? "arithmetic fault"
                       : sig == SIGTRAP ? "breakpoint"
                                        : "bus error";
    std::snprintf(g_what, sizeof g_what, "%s (%s)", kind,
                  x86::Bytes(bytes, available < 4 ? available : 4).c_str());
  }
  // After int3 the instruction pointer is past it; report the breakpoint itself.
  const uint64_t at = sig == SIGTRAP && info->si_code == SI_KERNEL && rip > code->base ? rip - 1 : rip;
  if (!InsideImage()) {
    // Nowhere to end the image: report, then let the previous handler (ASan's) or the default
    // action take the process.
    std::fprintf(stderr, "sim: image %s faulted at 0x%llX (%s+0x%llX): %s, outside any guarded call\n",
                 code->name.c_str(), static_cast<unsigned long long>(at), code->name.c_str(),
                 static_cast<unsigned long long>(at - code->base), g_what);
    ChainToPrevious(sig, info, context);
    return;
  }
  LeaveImage(nullptr, code, at, g_what);
}

}  // namespace

void ArmTraps() {
  if (g_state.armed) return;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = OnSignal;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
    sigaction(kSignals[i], &action, &g_previous[i]);
  g_state.armed = true;
  int mode = 0;
  g_state.tscTrapped = prctl(PR_GET_TSC, &mode, 0, 0, 0) == 0;
  MapMmioWindows(&g_state.ecamWindow, &g_state.traceHubWindow, &g_state.pciMemoryWindow);
}

const TrapState &Traps() {
  return g_state;
}

namespace {

void TrapTsc() {
  if (g_tscFaults || !g_state.tscTrapped) return;
  prctl(PR_SET_TSC, PR_TSC_SIGSEGV, 0, 0, 0);
  g_tscFaults = true;
}

}  // namespace

void EnterImageCode() {
  if (g_imageDepth++ == 0 && TscReadersRegistered()) TrapTsc();
}

void LeaveImageCode() {
  if (--g_imageDepth != 0 || !g_tscFaults) return;
  prctl(PR_SET_TSC, PR_TSC_ENABLE, 0, 0, 0);
  g_tscFaults = false;
}

void TscReadersAppeared() {
  if (g_imageDepth > 0) TrapTsc();
}

}  // namespace sim
