// The fixed MMIO windows real images use, at their physical addresses in the test process:
// PCI Express configuration space (ECAM) at 0xC0000000 (256 MiB), the trace hub at
// 0xFE100000 (1 MiB), and a PCI memory window at 0xA0000000 (256 MiB) where the simulated
// devices' memory BARs that images reach with plain loads and stores lie (xHCI registers).
//
// Each window is inaccessible memory (PROT_NONE), so every access by an image faults and the
// trap handler performs it on the simulated processor (CpuSim::MmioReadAt/MmioWriteAt), in
// program order, with its width. Memory kept in step with the device models would be cheaper
// but unsound: a configuration write's side effects (BAR sizing, command register) and the
// trace hub's write log need each access as it happens, and reads must see the device's
// current state.
//
// Under AddressSanitizer both windows lie in the shadow gap, which the sanitizer already
// reserves as PROT_NONE: that reservation serves as the window. Otherwise the windows are
// mapped with MAP_FIXED_NOREPLACE.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

inline constexpr uint64_t kEcamWindowBase = 0xC0000000, kEcamWindowSize = 0x10000000;
inline constexpr uint64_t kTraceHubWindowBase = 0xFE100000, kTraceHubWindowSize = 0x100000;
inline constexpr uint64_t kPciMemoryWindowBase = 0xA0000000, kPciMemoryWindowSize = 0x10000000;

// Reserves the windows once per process; each text says how its window is backed (or why not).
void MapMmioWindows(std::string *ecam, std::string *traceHub, std::string *pciMemory);
bool IsMmioWindowAddress(uint64_t address);

}  // namespace sim
