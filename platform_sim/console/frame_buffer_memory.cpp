#include "platform_sim/console/frame_buffer_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>

namespace sim {
namespace {

size_t PageBytes() {
  static const size_t bytes = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return bytes;
}

}  // namespace

FrameBufferMemory::FrameBufferMemory(size_t pixels) : count_(pixels) {
  const size_t page = PageBytes();
  const size_t bytes = pixels * sizeof(uint32_t);
  const size_t inner = (bytes + page - 1) / page * page;
  mappingBytes_ = inner + 2 * page;
  void *at = mmap(nullptr, mappingBytes_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (at == MAP_FAILED) throw std::bad_alloc();
  mapping_ = static_cast<uint8_t *>(at);
  if (inner != 0 && mprotect(mapping_ + page, inner, PROT_READ | PROT_WRITE) != 0) {
    munmap(mapping_, mappingBytes_);
    throw std::bad_alloc();
  }
  // The last pixel ends at the guard page above.
  pixels_ = reinterpret_cast<uint32_t *>(mapping_ + page + inner - bytes);
}

FrameBufferMemory::~FrameBufferMemory() {
  munmap(mapping_, mappingBytes_);
}

void FrameBufferMemory::Clear() {
  const size_t page = PageBytes();
  const size_t bytes = count_ * sizeof(uint32_t);
  const size_t inner = (bytes + page - 1) / page * page;
  // Private anonymous pages given back read as zero again.
  if (inner != 0 && madvise(mapping_ + page, inner, MADV_DONTNEED) == 0) return;
  std::memset(pixels_, 0, bytes);
}

}  // namespace sim
