/*
 * Reserves three fixed address windows without access rights, so that touching them faults, and
 * tells whether an address lies in one. MapMmioWindows tries each window on its first call and
 * gives the same outcome texts on later ones. A failed reservation is reported only as text, and
 * IsMmioWindowAddress goes by the constants alone.
 */
#include "platform_sim/trap/mmio_windows.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace sim {
namespace {

// True when /proc/self/maps shows [base, base + size) wholly covered by inaccessible mappings.
bool ReservedInaccessible(uint64_t base, uint64_t size) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  uint64_t covered = base;
  while (std::getline(maps, line)) {
    unsigned long long from = 0, to = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%llx-%llx %4s", &from, &to, perms) != 3) continue;
    // `covered` is the end of the range proven so far. For base 0x1000 and size 0x3000, a mapping
    // 0x0-0x2000 moves it to 0x2000 and 0x2000-0x5000 completes the range. The maps are listed in
    // ascending order, so a gap is never filled later and the result is false.
    if (to <= covered || from > covered) continue;
    if (std::strncmp(perms, "---", 3) != 0) return false;
    covered = to;
    if (covered >= base + size) return true;
  }
  return false;
}

std::string Reserve(uint64_t base, uint64_t size) {
  // MAP_FIXED_NOREPLACE makes the call fail where something is mapped already, instead of
  // replacing it.
  void *at = mmap(reinterpret_cast<void *>(base), size, PROT_NONE,
                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  if (at != MAP_FAILED && reinterpret_cast<uint64_t>(at) == base) return "mapped PROT_NONE";
  // Saved at once, since the calls below may change errno.
  const int error = errno;
  if (at != MAP_FAILED) munmap(at, size);  // kernels before 4.17 ignore the flag
  if (ReservedInaccessible(base, size)) return "reserved PROT_NONE already (sanitizer shadow gap)";
  return std::string("unavailable: ") + std::strerror(error);
}

bool g_mapped = false;
std::string g_ecam, g_traceHub, g_pciMemory;

}  // namespace

void MapMmioWindows(std::string *ecam, std::string *traceHub, std::string *pciMemory) {
  if (!g_mapped) {
    g_ecam = Reserve(kEcamWindowBase, kEcamWindowSize);
    g_traceHub = Reserve(kTraceHubWindowBase, kTraceHubWindowSize);
    g_pciMemory = Reserve(kPciMemoryWindowBase, kPciMemoryWindowSize);
    g_mapped = true;
  }
  *ecam = g_ecam;
  *traceHub = g_traceHub;
  *pciMemory = g_pciMemory;
}

bool IsMmioWindowAddress(uint64_t address) {
  return address - kEcamWindowBase < kEcamWindowSize || address - kTraceHubWindowBase < kTraceHubWindowSize ||
         address - kPciMemoryWindowBase < kPciMemoryWindowSize;
}

}  // namespace sim
