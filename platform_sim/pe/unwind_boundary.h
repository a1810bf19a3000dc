// Lets C++ exceptions of the simulator cross a real image's frames. An image's code has no
// unwind information the host unwinder knows, so an exception thrown by a service the image
// called (Exit, a reset, a halt) would end the process. Each loaded image gets one registered
// frame description covering all of its code, whose personality routine claims the exception
// at the image's innermost frame; from there it continues from the image's CallImageEntry
// (trap/image_guard.h), as though the image's frames had been unwound.
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

class UnwindBoundary {
 public:
  UnwindBoundary(uint64_t codeBase, uint64_t codeSize);
  ~UnwindBoundary();
  UnwindBoundary(const UnwindBoundary &) = delete;
  UnwindBoundary &operator=(const UnwindBoundary &) = delete;

 private:
  std::vector<uint8_t> frame_;  // CIE, FDE, terminator, as registered
};

}  // namespace sim
