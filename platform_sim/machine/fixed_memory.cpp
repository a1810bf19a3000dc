/*
 * Maps zeroed memory at the requested address, or falls back to the heap when that place cannot be
 * had; mapped_ records which, and the destructor releases accordingly.
 */
#include "platform_sim/machine/fixed_memory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

namespace sim {

FixedMemory::FixedMemory(UINT64 address, size_t bytes) : bytes_(bytes) {
  void *want = reinterpret_cast<void *>(address);
  void *got =
      mmap(want, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (got == want) {
    data_ = static_cast<UINT64 *>(got);
    mapped_ = true;
    return;
  }
  // An old kernel takes MAP_FIXED_NOREPLACE as a hint and maps elsewhere.
  if (got != MAP_FAILED) munmap(got, bytes);
  // Rounds up to whole 8-byte words, so 13 bytes take two.
  data_ = static_cast<UINT64 *>(std::calloc((bytes + 7) / 8, sizeof(UINT64)));
  if (data_ == nullptr) throw std::bad_alloc();
}

FixedMemory::~FixedMemory() {
  if (mapped_) {
    munmap(data_, bytes_);
  } else {
    std::free(data_);
  }
}

}  // namespace sim
