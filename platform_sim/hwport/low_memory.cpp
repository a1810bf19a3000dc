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

void *AllocateLowMemory(size_t size) {
  void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  if (reinterpret_cast<uintptr_t>(p) + size > 0xFFFFFFFFu) {
    munmap(p, size);
    return nullptr;
  }
  return p;
}

void FreeLowMemory(void *memory, size_t size) {
  munmap(memory, size);
}
#endif
