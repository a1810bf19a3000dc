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
}

void *AllocateLowMemory(size_t size) {
  // A block of a huge page or more starts on a huge-page boundary and asks for huge pages, so
  // that filling it costs a fault per 2 MiB instead of one per 4 KiB.
  bool large = size >= kHugePage;
  size_t mapped = large ? size + kHugePage : size;
  void *p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  uintptr_t start = reinterpret_cast<uintptr_t>(p);
  if (large) {
    uintptr_t aligned = (start + kHugePage - 1) & ~static_cast<uintptr_t>(kHugePage - 1);
    size_t pages = (size + 0xFFF) & ~static_cast<size_t>(0xFFF);
    if (aligned != start) munmap(p, aligned - start);
    size_t tail = mapped - (aligned - start) - pages;
    if (tail != 0) munmap(reinterpret_cast<void *>(aligned + pages), tail);
    start = aligned;
    p = reinterpret_cast<void *>(start);
    madvise(p, pages, MADV_HUGEPAGE);
  }
  if (start + size > 0xFFFFFFFFu) {
    munmap(p, size);
    return nullptr;
  }
  return p;
}

void FreeLowMemory(void *memory, size_t size) {
  munmap(memory, size);
}
#endif
