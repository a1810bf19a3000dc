/*
 * Converts between the sparse run format and disks. Decoding first gathers the runs in a map keyed
 * by block number, so overlapping runs merge before the disk is written; encoding scans a flat
 * image for stretches of non-zero blocks. Both directions must keep the same little-endian layout.
 */
#include "disk_image_input.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace disk_fuzz {
namespace {

uint32_t Load32(const uint8_t *p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
void Store32(std::vector<uint8_t> &out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

sim::storage::DiskBytes DiskFromInput(const uint8_t *data, size_t size) {
  if (size < 4) return sim::storage::DiskBytes(0);
  const uint64_t blocks = std::min<uint64_t>(Load32(data), kMaxDiskBlocks);
  // Whole blocks, so that the regions of the disk never overlap.
  std::map<uint64_t, std::vector<uint8_t>> written;
  size_t at = 4;
  // A trailing fragment shorter than the six-byte run header is ignored.
  while (at + 6 <= size) {
    const uint64_t first = Load32(data + at);
    size_t length = data[at + 4] | data[at + 5] << 8;
    at += 6;
    length = std::min(length, size - at);
    for (size_t done = 0; done < length; done += 512) {
      const uint64_t block = first + done / 512;
      if (block >= blocks) break;
      std::vector<uint8_t> &bytes = written[block];
      // Zero-fills a new block but keeps an earlier run's bytes: a 700-byte run fills one block,
      // then overwrites only the first 188 bytes of the next.
      bytes.resize(512);
      std::memcpy(bytes.data(), data + at + done, std::min<size_t>(512, length - done));
    }
    at += length;
  }
  sim::storage::DiskBytes disk(blocks * 512);
  for (auto &[block, bytes] : written) disk.Write(block * 512, std::move(bytes));
  return disk;
}

std::vector<uint8_t> InputFromDisk(const std::vector<uint8_t> &image) {
  std::vector<uint8_t> out;
  // A partial last block is dropped.
  const size_t blocks = image.size() / 512;
  Store32(out, static_cast<uint32_t>(blocks));
  auto zero = [&](size_t b) {
    return std::all_of(image.begin() + b * 512, image.begin() + (b + 1) * 512,
                       [](uint8_t v) { return v == 0; });
  };
  for (size_t b = 0; b < blocks;) {
    if (zero(b)) {
      ++b;
      continue;
    }
    // A 128th block would make the length 65536, which the u16 field would store as 0.
    size_t end = b + 1;
    while (end < blocks && end - b < 127 && !zero(end)) ++end;  // runs of up to 127 blocks (65024 bytes)
    const size_t length = (end - b) * 512;
    Store32(out, static_cast<uint32_t>(b));
    out.push_back(static_cast<uint8_t>(length));
    out.push_back(static_cast<uint8_t>(length >> 8));
    out.insert(out.end(), image.begin() + b * 512, image.begin() + end * 512);
    b = end;
  }
  return out;
}

}  // namespace disk_fuzz
