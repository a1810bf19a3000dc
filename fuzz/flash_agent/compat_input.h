// The input layout of the compatibility-step fuzzer, shared with its seed writer:
//   byte 0        bits 0-1: PEFlashUpdateMode (which window of the new image is searched);
//                 bit 2: "CRFBIOS" reads unlocked
//   bytes 1-2     length of the running firmware's window (little-endian, cut to what follows)
//   then          the running firmware's window, then the new image (the rest)
// The configuration's sizes are the new image's length, so every search window ends at its end.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

constexpr uint8_t kFuzzCrossFlashUnlocked = 0x04;

inline std::vector<uint8_t> CompatInput(uint8_t control, const std::vector<uint8_t> &running,
                                        const std::vector<uint8_t> &image) {
  std::vector<uint8_t> input = {control, static_cast<uint8_t>(running.size()),
                                static_cast<uint8_t>(running.size() >> 8)};
  input.insert(input.end(), running.begin(), running.end());
  input.insert(input.end(), image.begin(), image.end());
  return input;
}
