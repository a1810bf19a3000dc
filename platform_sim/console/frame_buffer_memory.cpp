#include "platform_sim/console/frame_buffer_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <new>

namespace sim {
namespace {

size_t PageBytes() {
  static const size_t bytes = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return bytes;
}

// The mapping of the last display taken down, without access: the next machine built with a
// display of the same size takes it over instead of mapping one of its own. No access while
// parked, so a pointer kept from the display it was still faults.
struct ParkedMapping {
  std::mutex lock;
  uint8_t *mapping = nullptr;
  size_t bytes = 0;
};

ParkedMapping &Parked() {
  static ParkedMapping *parked = new ParkedMapping();
  return *parked;
}

uint8_t *TakeParked(size_t bytes) {
  ParkedMapping &p = Parked();
  std::lock_guard<std::mutex> hold(p.lock);
  if (p.mapping == nullptr || p.bytes != bytes) return nullptr;
  uint8_t *mapping = p.mapping;
  p.mapping = nullptr;
  return mapping;
}

// False when another mapping is parked already: the caller unmaps its own.
bool Park(uint8_t *mapping, size_t bytes) {
  ParkedMapping &p = Parked();
  std::lock_guard<std::mutex> hold(p.lock);
  if (p.mapping != nullptr) {
    if (p.bytes == bytes) return false;
    munmap(p.mapping, p.bytes);  // the newest size is the one likely built again
  }
  p.mapping = mapping;
  p.bytes = bytes;
  return true;
}

}  // namespace

FrameBufferMemory::FrameBufferMemory(size_t pixels) : count_(pixels) {
  const size_t page = PageBytes();
  const size_t bytes = pixels * sizeof(uint32_t);
  const size_t inner = (bytes + page - 1) / page * page;
  mappingBytes_ = inner + 2 * page;
  mapping_ = TakeParked(mappingBytes_);
  if (mapping_ != nullptr) {
    // Fresh zero pages over the parked ones, with access, in one call: the range is this
    // process's own, so a fixed mapping replaces nothing of anyone else's.
    if (inner != 0 && mmap(mapping_ + page, inner, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) {
      munmap(mapping_, mappingBytes_);
      throw std::bad_alloc();
    }
  } else {
    void *at = mmap(nullptr, mappingBytes_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (at == MAP_FAILED) throw std::bad_alloc();
    mapping_ = static_cast<uint8_t *>(at);
    if (inner != 0 && mprotect(mapping_ + page, inner, PROT_READ | PROT_WRITE) != 0) {
      munmap(mapping_, mappingBytes_);
      throw std::bad_alloc();
    }
  }
  // The last pixel ends at the guard page above.
  pixels_ = reinterpret_cast<uint32_t *>(mapping_ + page + inner - bytes);
}

FrameBufferMemory::~FrameBufferMemory() {
  const size_t page = PageBytes();
  const size_t inner = mappingBytes_ - 2 * page;
  if (inner == 0 || mprotect(mapping_ + page, inner, PROT_NONE) != 0 || !Park(mapping_, mappingBytes_))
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
