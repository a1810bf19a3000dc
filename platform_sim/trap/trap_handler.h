// Trapping of what a real image executes that only firmware may: the host raises SIGSEGV for
// port I/O, rdmsr/wrmsr, cli/sti and hlt in user mode (#GP), for accesses to the PROT_NONE MMIO
// windows (see mmio_windows.h) and, while an image that may read it runs, for rdtsc
// (PR_SET_TSC); the handler
// decodes the instruction, performs it on the simulated processor (sim::CpuSim of the current
// Platform) and resumes after it. Faults it cannot emulate end the image (image_guard.h);
// faults outside image code go to the handler installed before ours (ASan's, or the default).
//
// cpuid is not trapped (it needs CPUID faulting, which hosts rarely offer): an image sees the
// host processor. pushfq reads the host's flags; the one pattern the support library uses to
// save the interrupt state (pushfq; pop r64; cli) is corrected at the cli.
#pragma once

#include <string>

namespace sim {

// Installs the handlers (once per process) and maps the MMIO windows. Idempotent.
void ArmTraps();

struct TrapState {
  bool armed = false;
  bool tscTrapped = false;  // PR_SET_TSC works on this host
  std::string ecamWindow;   // how the window is backed, or why it is not
  std::string traceHubWindow;
  std::string pciMemoryWindow;
};
const TrapState &Traps();

// Bracket the execution of image code (CallImageEntry): rdtsc faults only in between, and only
// while registered code may read the counter (TscReadersRegistered); prctl costs a system call
// and a control-register write each way.
void EnterImageCode();
void LeaveImageCode();
// Registered code that may read the counter appeared: inside a bracket, rdtsc faults from now on.
void TscReadersAppeared();

}  // namespace sim
