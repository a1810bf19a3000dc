// The pixels of a simulated display: anonymous memory the kernel fills with zero pages as they
// are first touched, so a machine built again after a reset pays only for the pixels a boot drew,
// not for clearing the whole screen. A page without access on either side turns a write past the
// last pixel or before the first into a fault, as a heap block's red zones would. The mapping of
// a display taken down is parked without access and taken over, with fresh zero pages, by the
// next display of the same size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace sim {

class FrameBufferMemory {
 public:
  explicit FrameBufferMemory(size_t pixels);
  ~FrameBufferMemory();
  FrameBufferMemory(const FrameBufferMemory &) = delete;
  FrameBufferMemory &operator=(const FrameBufferMemory &) = delete;

  uint32_t *data() { return pixels_; }
  const uint32_t *data() const { return pixels_; }
  size_t size() const { return count_; }
  std::span<const uint32_t> Pixels() const { return {pixels_, count_}; }
  // Every pixel back to zero; untouched pages stay unbacked.
  void Clear();

 private:
  uint8_t *mapping_ = nullptr;
  size_t mappingBytes_ = 0;
  uint32_t *pixels_ = nullptr;
  size_t count_ = 0;
};

}  // namespace sim
