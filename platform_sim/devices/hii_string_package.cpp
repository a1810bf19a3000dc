/*
 * Parses an HII package list from raw bytes into a GUID, the decoded string packages and a count
 * of the other packages. ReadHiiPackageList walks the packages, ReadStringPackage checks a string
 * package's header and language, and BlockReader decodes its blocks while numbering the strings.
 * Each layer passes the next one only a range it has already checked, and the first failure stops
 * the whole read with a reason in the shared error string.
 */
#include "platform_sim/devices/hii_string_package.h"

#include <cstring>

#include "firmware_support/uefi/protocols/hii.h"

namespace sim {
namespace {

constexpr size_t kListHeaderSize = 20;
constexpr size_t kStringHeaderFixedSize = 46;  // generic header .. LanguageName

// Assembles the value byte by byte, so the data needs no alignment: bytes 34 12 give 0x1234.
uint16_t Read16(const uint8_t *p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Read32(const uint8_t *p) {
  // The top byte is widened to unsigned before the shift; as a promoted int, a value of 0x80 or
  // more would be shifted into the sign bit.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// A cursor over the string blocks of one package. It keeps at_ <= size_, so size_ - at_ cannot
// wrap in the bounds checks. Strings carry no id in the data: nextId_ starts at 1 and moves on by
// one for each string added, or by the count of a skip block.
class BlockReader {
 public:
  BlockReader(const uint8_t *data, size_t size, HiiStringPackage *package, std::string *error)
      : data_(data), size_(size), package_(package), error_(error) {}

  // Decodes blocks until the end block, ignoring bytes after it. Running out of data first is an
  // error. Strings added before a failure stay in the package, so the caller has to discard it on
  // false.
  bool Run() {
    for (;;) {
      uint8_t type = 0;
      if (!Byte(&type)) return Fail("string blocks end without an end block");
      switch (type) {
        case EFI_HII_SIBT_END:
          return true;
        case EFI_HII_SIBT_STRING_UCS2:
          if (!Ucs2()) return false;
          break;
        case EFI_HII_SIBT_STRING_UCS2_FONT:
          // The font variants differ only by one extra byte ahead of the text, which is stepped
          // over and not kept.
          if (!Skip(1) || !Ucs2()) return false;
          break;
        case EFI_HII_SIBT_STRINGS_UCS2:
        case EFI_HII_SIBT_STRINGS_UCS2_FONT: {
          uint16_t count = 0;
          // Here the extra font byte stands before the count, once for the whole block, not before
          // each string.
          if ((type == EFI_HII_SIBT_STRINGS_UCS2_FONT && !Skip(1)) || !Word(&count)) return false;
          for (uint16_t i = 0; i < count; ++i) {
            if (!Ucs2()) return false;
          }
          break;
        }
        case EFI_HII_SIBT_STRING_SCSU:
          if (!Scsu()) return false;
          break;
        case EFI_HII_SIBT_STRING_SCSU_FONT:
          if (!Skip(1) || !Scsu()) return false;
          break;
        case EFI_HII_SIBT_STRINGS_SCSU:
        case EFI_HII_SIBT_STRINGS_SCSU_FONT: {
          uint16_t count = 0;
          if ((type == EFI_HII_SIBT_STRINGS_SCSU_FONT && !Skip(1)) || !Word(&count)) return false;
          for (uint16_t i = 0; i < count; ++i) {
            if (!Scsu()) return false;
          }
          break;
        }
        case EFI_HII_SIBT_DUPLICATE: {
          uint16_t of = 0;
          if (!Word(&of)) return false;
          // Only ids already read can be found, so a duplicate cannot refer forward. Add takes its
          // text by value, so the new id gets its own copy.
          auto it = package_->strings.find(of);
          if (it == package_->strings.end()) return Fail("duplicate of an id that has no string");
          if (!Add(it->second)) return false;
          break;
        }
        case EFI_HII_SIBT_SKIP2: {
          uint16_t count = 0;
          if (!Word(&count) || !Advance(count)) return false;
          break;
        }
        case EFI_HII_SIBT_SKIP1: {
          uint8_t count = 0;
          if (!Byte(&count) || !Advance(count)) return false;
          break;
        }
        case EFI_HII_SIBT_EXT1:
        case EFI_HII_SIBT_EXT2:
        case EFI_HII_SIBT_EXT4: {
          // Block type 2, then the length of the whole block.
          const size_t start = at_ - 1;
          uint8_t type2 = 0;
          uint32_t length = 0;
          if (!Byte(&type2)) return false;
          if (type == EFI_HII_SIBT_EXT1) {
            uint8_t l = 0;
            if (!Byte(&l)) return false;
            length = l;
          } else if (type == EFI_HII_SIBT_EXT2) {
            uint16_t l = 0;
            if (!Word(&l)) return false;
            length = l;
          } else {
            if (size_ - at_ < 4) return Fail("extended block length past the package");
            length = Read32(data_ + at_);
            at_ += 4;
          }
          // The length counts from the block's type byte, so it must cover the fields already
          // read: at least 3 bytes for EXT1, 4 for EXT2 and 6 for EXT4. This also keeps the cursor
          // from moving backwards. An EXT1 block at offset 10 with length 8 continues at 18, its
          // content unread.
          if (length < at_ - start || length > size_ - start)
            return Fail("extended block length out of range");
          at_ = start + length;
          break;
        }
        default:
          return Fail("unknown string block type " + std::to_string(type));
      }
    }
  }

 private:
  bool Fail(const std::string &why) {
    *error_ = why;
    return false;
  }
  bool Byte(uint8_t *value) {
    if (at_ >= size_) return Fail("block field past the package");
    *value = data_[at_++];
    return true;
  }
  bool Word(uint16_t *value) {
    if (size_ - at_ < 2) return Fail("block field past the package");
    *value = Read16(data_ + at_);
    at_ += 2;
    return true;
  }
  bool Skip(size_t bytes) {
    if (size_ - at_ < bytes) return Fail("block field past the package");
    at_ += bytes;
    return true;
  }
  bool Advance(uint32_t count) {
    // nextId_ may reach 0x10000, one past the last id, so a skip can end exactly there: 0xFFF0
    // plus 0x10 passes. A string after that is refused by Add. The 32-bit counter is needed to
    // hold this value without wrapping to 0.
    if (nextId_ + count > 0xFFFF + 1u) return Fail("string ids past 0xFFFF");
    nextId_ += count;
    return true;
  }
  bool Add(std::u16string text) {
    if (nextId_ > 0xFFFF) return Fail("string ids past 0xFFFF");
    package_->strings[static_cast<uint16_t>(nextId_++)] = std::move(text);
    return true;
  }
  bool Ucs2() {
    std::u16string text;
    for (;;) {
      if (size_ - at_ < 2) return Fail("UCS-2 string without terminator");
      const char16_t c = Read16(data_ + at_);
      at_ += 2;
      if (c == 0) break;
      text.push_back(c);
    }
    return Add(std::move(text));
  }
  // Only the single-byte ASCII subset of SCSU, where it equals the characters.
  bool Scsu() {
    std::u16string text;
    for (;;) {
      if (at_ >= size_) return Fail("SCSU string without terminator");
      const uint8_t c = data_[at_++];
      if (c == 0) break;
      // SCSU gives other control bytes and bytes from 0x80 up special meanings, so copying them as
      // characters would yield wrong text. Tab, line feed and carriage return stand for
      // themselves.
      if (c >= 0x80 || (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D)) return Fail("SCSU beyond ASCII");
      text.push_back(c);
    }
    return Add(std::move(text));
  }

  const uint8_t *data_;
  size_t size_;
  size_t at_ = 0;
  uint32_t nextId_ = 1;
  HiiStringPackage *package_;
  std::string *error_;
};

bool ReadStringPackage(const uint8_t *package, size_t length, HiiStringPackage *out, std::string *error) {
  // The extra byte leaves room for at least the language's terminator, and makes the fixed fields
  // below readable.
  if (length < kStringHeaderFixedSize + 1) {
    *error = "string package shorter than its header";
    return false;
  }
  const uint32_t headerSize = Read32(package + 4);
  const uint32_t stringInfoOffset = Read32(package + 8);
  if (headerSize < kStringHeaderFixedSize + 1 || headerSize > length) {
    *error = "string package header size out of range";
    return false;
  }
  // Blocks must start after the header and leave at least one byte, so the length handed to
  // BlockReader cannot wrap or be zero.
  if (stringInfoOffset < headerSize || stringInfoOffset >= length) {
    *error = "string blocks outside the package";
    return false;
  }
  const char *language = reinterpret_cast<const char *>(package + kStringHeaderFixedSize);
  // The terminator has to lie within the header, not merely within the package. With "en-US" the
  // header is at least 46 + 6 = 52 bytes.
  const size_t room = headerSize - kStringHeaderFixedSize;
  const void *terminator = std::memchr(language, 0, room);
  if (terminator == nullptr) {
    *error = "language without terminator";
    return false;
  }
  out->language.assign(language, static_cast<const char *>(terminator) - language);
  if (out->language.empty()) {
    *error = "empty language";
    return false;
  }
  return BlockReader(package + stringInfoOffset, length - stringInfoOffset, out, error).Run();
}

}  // namespace

// Resets the output first, so a reused object keeps nothing from an earlier read. On false it may
// hold packages read before the damaged one and should be thrown away.
bool ReadHiiPackageList(const uint8_t *data, size_t size, HiiPackageListContents *contents,
                        std::string *error) {
  *contents = {};
  if (data == nullptr || size < kListHeaderSize) {
    *error = "shorter than a package list header";
    return false;
  }
  std::memcpy(contents->guid, data, 16);
  const uint32_t listLength = Read32(data + 16);
  if (listLength < kListHeaderSize || listLength > size) {
    *error = "package list length out of range";
    return false;
  }
  for (size_t at = kListHeaderSize;;) {
    // at never passes listLength, because each package length is checked against the remainder
    // before it is added; the subtraction therefore cannot wrap.
    if (listLength - at < 4) {
      *error = "package list without end package";
      return false;
    }
    const uint32_t header = Read32(data + at);
    // The low 24 bits are the length, header included, and the top 8 the type: 0x04000034 is type
    // 4 with 52 bytes. The minimum of 4 below guarantees that the loop advances.
    const uint32_t length = header & 0xFFFFFF;
    const uint8_t type = static_cast<uint8_t>(header >> 24);
    if (length < 4 || length > listLength - at) {
      *error = "package length out of range";
      return false;
    }
    if (type == EFI_HII_PACKAGE_END) return true;
    if (type == EFI_HII_PACKAGE_STRINGS) {
      HiiStringPackage package;
      if (!ReadStringPackage(data + at, length, &package, error)) return false;
      contents->stringPackages.push_back(std::move(package));
    } else {
      ++contents->otherPackages;
    }
    at += length;
  }
}

}  // namespace sim
