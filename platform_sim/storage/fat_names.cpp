/*
 * Decodes short and long names from raw 32-byte directory entries. Long-name entries come before
 * their short entry with the last part first, so the assembler must see them in disk order through
 * Add, and Finish then ties them to the short entry by checksum. Reset is for a run interrupted by
 * some other entry.
 */
#include "platform_sim/storage/fat_names.h"

#include "platform_sim/storage/little_endian.h"

namespace sim::storage {
namespace {

// Where the 13 characters of a long-name entry lie.
constexpr size_t kLongNameCharOffsets[kLongNameCharsPerEntry] = {1,  3,  5,  7,  9,  14, 16,
                                                                 18, 20, 22, 24, 28, 30};

constexpr uint8_t kLowerCaseBase = 0x08;
constexpr uint8_t kLowerCaseExtension = 0x10;

char16_t ShortNameChar(uint8_t b, bool lower) {
  if (lower && b >= 'A' && b <= 'Z') return static_cast<char16_t>(b + ('a' - 'A'));
  return static_cast<char16_t>(b);
}

}  // namespace

// Rotates the sum right by one bit, then adds the next byte modulo 256. After 'A' the sum is 0x41;
// 'B' makes it 0x80 + 0x20 + 0x42 = 0xE2.
uint8_t ShortNameChecksum(const uint8_t *name11) {
  uint8_t sum = 0;
  for (size_t i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name11[i]);
  return sum;
}

std::u16string ShortNameText(const uint8_t *entry) {
  const bool lowerBase = (entry[12] & kLowerCaseBase) != 0;
  const bool lowerExt = (entry[12] & kLowerCaseExtension) != 0;
  size_t baseLength = 8, extLength = 3;
  while (baseLength > 0 && entry[baseLength - 1] == ' ') --baseLength;
  while (extLength > 0 && entry[8 + extLength - 1] == ' ') --extLength;
  std::u16string text;
  for (size_t i = 0; i < baseLength; ++i) {
    // 0x05 in the first byte stands for 0xE5, which would mark the entry deleted.
    const uint8_t b = i == 0 && entry[0] == 0x05 ? 0xE5 : entry[i];
    text.push_back(ShortNameChar(b, lowerBase));
  }
  // Without an extension no dot is added, so the entries "." and ".." keep exactly those names,
  // which FatVolume compares against.
  if (extLength > 0) {
    text.push_back(u'.');
    for (size_t i = 0; i < extLength; ++i) text.push_back(ShortNameChar(entry[8 + i], lowerExt));
  }
  return text;
}

char16_t FoldFileNameChar(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  // 0xF7 is the division sign, which has no upper case; subtracting 0x20 would turn it into the
  // multiplication sign.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
  return c;
}

bool SameFileName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldFileNameChar(a[i]) != FoldFileNameChar(b[i])) return false;
  return true;
}

void LongNameAssembler::Add(const uint8_t *entry) {
  const uint8_t order = entry[0];
  const size_t sequence = order & 0x1F;
  if ((order & 0x40) != 0) {
    // Five bits can say up to 31; the limit of 20 keeps the writes below inside chars_.
    active_ = sequence >= 1 && sequence <= kMaxLongNameEntries;
    checksum_ = entry[13];
    count_ = sequence;
    expected_ = sequence;
  } else if (!active_ || sequence == 0 || sequence != expected_ || entry[13] != checksum_) {
    active_ = false;
  }
  if (!active_) return;
  for (size_t i = 0; i < kLongNameCharsPerEntry; ++i)
    chars_[(sequence - 1) * kLongNameCharsPerEntry + i] = Le16(entry + kLongNameCharOffsets[i]);
  --expected_;
}

std::optional<std::u16string> LongNameAssembler::Finish(const uint8_t *shortEntry) {
  const bool whole = active_ && expected_ == 0 && ShortNameChecksum(shortEntry) == checksum_;
  active_ = false;
  if (!whole) return std::nullopt;
  std::u16string name;
  // A name that fills its last entry exactly has no terminating zero, so count_ must end the loop
  // as well. It also keeps out characters left from an earlier, longer name.
  for (size_t i = 0; i < count_ * kLongNameCharsPerEntry && chars_[i] != 0; ++i) name.push_back(chars_[i]);
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace sim::storage
