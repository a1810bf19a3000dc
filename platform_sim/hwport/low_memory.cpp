#include "platform_sim/hwport/low_memory.h"

#include <stdint.h>

#if defined(_WIN32)
#include <windows.h>

void *AllocateLowMemory(size_t size) {
#if defined(_WIN64)
  // Walk the low 4 GiB for a free range: the allocation granularity is 64 KiB.
  MEMORY_BASIC_INFORMATION info;
  for (uintptr_t address = 0x10000000; address + size < 0xFFFFFFFFu;) {
    if (VirtualQuery(reinterpret_cast<void *>(address), &info, sizeof(info)) == 0) return nullptr;
    uintptr_t regionEnd = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
    if (info.State == MEM_FREE && regionEnd - address >= size) {
      void *p =
          VirtualAlloc(reinterpret_cast<void *>(address), size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
      if (p != nullptr) return p;
    }
    address = (regionEnd + 0xFFFF) & ~static_cast<uintptr_t>(0xFFFF);
  }
  return nullptr;
#else
  return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#endif
}

void FreeLowMemory(void *memory, size_t) {
  VirtualFree(memory, 0, MEM_RELEASE);
}

#else
#include <sys/mman.h>

namespace {
constexpr size_t kHugePage = 2 * 1024 * 1024;
// Where blocks go: the first free huge-page boundary from here on, below the sanitizers' shadow
// memory. The same calls thus get the same addresses in every run, whatever else the process
// has mapped, and the library's log lines that name them read the same.
constexpr uintptr_t kLowBase = 0x40000000;
constexpr uintptr_t kLowLimit = 0x7FFF0000;

void *MapAt(uintptr_t address, size_t size, int file, off_t offset) {
  const int flags = MAP_PRIVATE | MAP_FIXED_NOREPLACE | (file < 0 ? MAP_ANONYMOUS : 0);
  void *p = mmap(reinterpret_cast<void *>(address), size, PROT_READ | PROT_WRITE, flags, file, offset);
  if (p == MAP_FAILED) return nullptr;
  if (reinterpret_cast<uintptr_t>(p) != address) {  // a kernel that takes the address as a hint
    munmap(p, size);
    return nullptr;
  }
  return p;
}
}  // namespace

void *MapLowMemory(size_t size, int file, off_t offset) {
  if (size == 0) return nullptr;
  for (uintptr_t address = kLowBase; address + size <= kLowLimit; address += kHugePage) {
    if (void *p = MapAt(address, size, file, offset)) {
      // Filling a block of a huge page or more then costs a fault per 2 MiB, not per 4 KiB.
      if (size >= kHugePage) madvise(p, size, MADV_HUGEPAGE);
      return p;
    }
  }
  return nullptr;
}

void *AllocateLowMemory(size_t size) {
  return MapLowMemory(size, -1, 0);
}

void FreeLowMemory(void *memory, size_t size) {
  munmap(memory, size);
}
#endif
