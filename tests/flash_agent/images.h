// Flash contents and new images for flash agent tests: filler bytes with identification records,
// whitelists and capsule headers placed where the library looks for them.
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

namespace agent_images {

constexpr uint32_t kFlashPartSize = 0x02000000;
constexpr uint32_t kFlashSize = 0x01300000;
constexpr uint32_t kBootBlockSize = 0x000D0000;
constexpr uint32_t kMeUdImageSize = 0x02520000;
constexpr uint32_t kRecoveryImageSize = 0x02550000;
constexpr uint32_t kCapImageSize = 0x02000800;
// Inside the boot-block window of a flash part and of an image of this build.
constexpr uint32_t kImageRecordOffset = kFlashSize - 0x10000;
constexpr uint32_t kFlashRecordOffset = kFlashPartSize - 0x10000;

struct BootEfi {
  uint8_t hwCompat = 1;
  std::string project = "K7Q2RN";
  std::string project2 = "K7Q2RN";
  std::string brand = "TEVO";
  std::string extra = "";
};

inline void PutText(std::vector<uint8_t> &b, size_t at, const std::string &text) {
  memcpy(b.data() + at, text.c_str(), text.size() + 1);
}

inline void PutBootEfi(std::vector<uint8_t> &b, size_t at, const BootEfi &r) {
  memset(b.data() + at, 0, 128);
  memcpy(b.data() + at, "$BOOTEFI$", 9);
  b[at + 11] = r.hwCompat;
  PutText(b, at + 14, r.project);
  PutText(b, at + 44, r.project2);
  PutText(b, at + 74, r.brand);
  PutText(b, at + 106, r.extra);
}

// "$QFWLIST$" with its entries at `at`, and the end marker after them unless `withEnd` is false.
inline void PutWhitelist(std::vector<uint8_t> &b, size_t at, const std::vector<std::string> &names,
                         bool withEnd = true) {
  memset(b.data() + at, 0, 94 + 30 * names.size() + 16);
  memcpy(b.data() + at, "$QFWLIST$", 9);
  uint32_t count = static_cast<uint32_t>(names.size());
  memcpy(b.data() + at + 90, &count, 4);
  for (size_t i = 0; i < names.size(); ++i) PutText(b, at + 94 + 30 * i, names[i]);
  if (withEnd) memcpy(b.data() + at + 94 + 30 * names.size(), "$QFWLISTEND$", 12);
}

inline void PutCapsuleHeader(std::vector<uint8_t> &b, uint32_t capsuleImageSize,
                             uint16_t dataOffset = 0x800) {
  static const uint8_t guid[16] = {0x8B, 0xA6, 0x3C, 0x4A, 0x23, 0x77, 0xFB, 0x48,
                                   0x80, 0x3D, 0x57, 0x8C, 0xC1, 0xFE, 0xC4, 0x4D};
  memset(b.data(), 0, 32);
  memcpy(b.data(), guid, 16);
  uint32_t headerSize = 0x800;
  memcpy(b.data() + 16, &headerSize, 4);
  memcpy(b.data() + 24, &capsuleImageSize, 4);
  memcpy(b.data() + 28, &dataOffset, 2);
}

// Bytes that differ from block to block, so that a misplaced or lost piece shows.
inline std::vector<uint8_t> Filler(size_t size, uint32_t seed) {
  std::vector<uint8_t> b(size);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i + 4 <= size; i += 4) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    memcpy(b.data() + i, &x, 4);
  }
  return b;
}

inline std::vector<uint8_t> MakeFlash(const BootEfi &running, uint32_t partSize = kFlashPartSize) {
  std::vector<uint8_t> flash = Filler(partSize, 7);
  PutBootEfi(flash, partSize - 0x10000, running);
  return flash;
}

inline std::vector<uint8_t> MakeImage(const BootEfi &incoming, uint32_t size = kMeUdImageSize,
                                      uint32_t recordAt = kImageRecordOffset) {
  std::vector<uint8_t> image = Filler(size, 11);
  PutBootEfi(image, recordAt, incoming);
  return image;
}

}  // namespace agent_images
