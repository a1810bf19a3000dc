// Memory at a fixed simulated physical address, the same in every run, so that what a report
// shows of it does not depend on where the host put its heap. The simulated physical address is
// the host address: firmware reads the memory through it. When the host has that place taken,
// the memory lies elsewhere and AtItsPlace() says so.
#pragma once

#include <cstddef>

#include "firmware_support/uefi/base.h"

namespace sim {

class FixedMemory {
 public:
  FixedMemory(UINT64 address, size_t bytes);
  ~FixedMemory();
  FixedMemory(const FixedMemory &) = delete;
  FixedMemory &operator=(const FixedMemory &) = delete;

  // Zeroed, 8-byte aligned, `bytes` long.
  UINT64 *Data() const { return data_; }
  bool AtItsPlace() const { return mapped_; }

 private:
  size_t bytes_;
  UINT64 *data_ = nullptr;
  bool mapped_ = false;
};

}  // namespace sim
