// The simulator's CRC-32 (table headers, GPT, CalculateCrc32) against the bitwise definition, over
// every length and start that makes its eight-byte steps and its byte tail meet.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform_sim/boot/misc_services.h"

namespace {

uint32_t BitwiseCrc32(const uint8_t *p, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= p[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

TEST(Crc32, TheCheckValueAndEveryLengthAndStartMatchTheBitwiseDefinition) {
  const char check[] = "123456789";
  EXPECT_EQ(sim::UefiCrc32(check, 9), 0xCBF43926u);
  std::vector<uint8_t> bytes(80);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  for (size_t start = 0; start < 8; ++start)
    for (size_t size = 0; start + size <= bytes.size(); ++size)
      ASSERT_EQ(sim::UefiCrc32(bytes.data() + start, size), BitwiseCrc32(bytes.data() + start, size))
          << "start " << start << ", " << size << " bytes";
}

}  // namespace
