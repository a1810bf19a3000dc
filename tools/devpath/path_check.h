// Says why a device path is refused: the firmware's validity check decides, this walk names
// the first fault in words a user can act on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct PathCheck {
  bool Valid;
  size_t Size;          // bytes of the path including its end node, when valid
  std::string Problem;  // when not valid
};

// Checks the path at the start of Data, which must not need more than Size bytes.
PathCheck CheckDevicePath(const uint8_t *Data, size_t Size);
