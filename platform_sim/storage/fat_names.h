// File names on FAT: the 8.3 short name of a directory entry, the long name spread over the
// long-name entries before it, and the case-insensitive comparison a firmware's file-system
// driver looks names up with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sim::storage {

inline constexpr size_t kDirectoryEntrySize = 32;
inline constexpr uint8_t kLongNameAttribute = 0x0F;
inline constexpr size_t kLongNameCharsPerEntry = 13;
inline constexpr size_t kMaxLongNameEntries = 20;  // 255 characters

// The checksum of the 11 name bytes of a short entry that its long-name entries carry.
uint8_t ShortNameChecksum(const uint8_t *name11);

// "NAME.EXT" of a short entry, without padding; the base and the extension in lower case when
// byte 12 says so (as Windows and Linux store names such as "readme.txt" without a long name).
// Bytes above 0x7F stand for the character of the same value, as a firmware's collation maps
// them (code-page tools such as mdir show them otherwise).
std::u16string ShortNameText(const uint8_t *entry);

// Upper case as the firmware's collation folds it (ASCII and Latin-1 letters).
char16_t FoldFileNameChar(char16_t c);
bool SameFileName(std::u16string_view a, std::u16string_view b);

// Collects the long-name entries before a short entry. A sequence that is out of order, has
// mixed checksums or does not match its short entry is dropped: the short name stands alone,
// as FAT drivers do with orphaned long names.
class LongNameAssembler {
 public:
  void Add(const uint8_t *entry);
  // The long name for this short entry, if a whole matching sequence came before it; resets.
  std::optional<std::u16string> Finish(const uint8_t *shortEntry);
  void Reset() { active_ = false; }

 private:
  bool active_ = false;
  uint8_t checksum_ = 0;
  size_t expected_ = 0;  // the sequence number the next entry must carry
  char16_t chars_[kMaxLongNameEntries * kLongNameCharsPerEntry] = {};
  size_t count_ = 0;
};

}  // namespace sim::storage
