/*
 * Splits the bytes of a load option into its fields and names its attributes and optional data for
 * display. DecodeLoadOption decides where the option starts, DecodeRaw walks it from front to
 * back, and the path texts are made last, for the chosen decode. A failure comes back as an
 * otherwise empty option with a Problem.
 */
#include "tools/devpath/load_option.h"

#include <cstdio>

#include "firmware_support/device_path_text/device_path_text.h"
#include "firmware_support/pool.h"
#include "tools/devpath/path_check.h"

namespace {

DecodedLoadOption Malformed(std::string problem) {
  DecodedLoadOption out{};
  out.Valid = false;
  out.Problem = std::move(problem);
  return out;
}

uint32_t Le32At(const uint8_t *p) {
  // The top byte is widened first, since shifting an int of 0x80 or more by 24 would reach the
  // sign bit.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

std::u16string TextOfPath(const uint8_t *path) {
  CHAR16 *text = DevicePathToText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(path), FALSE, TRUE);
  if (text == nullptr) return u"<out of memory>";
  // The text belongs to the pool, so it is copied and then released with PoolFree.
  std::u16string out(text);
  PoolFree(text);
  return out;
}

DecodedLoadOption DecodeRaw(const uint8_t *data, size_t size) {
  if (size < 6) {
    return Malformed("the option is " + std::to_string(size) +
                     " bytes long; attributes and file path list length need 6");
  }
  DecodedLoadOption out{};
  out.Attributes = Le32At(data);
  const size_t listLength = data[4] | (data[5] << 8);
  size_t at = 6;
  for (;;) {
    // `at` cannot exceed size: it starts at 6 with size at least 6 and moves by 2 after this
    // check, so the subtraction does not wrap.
    if (size - at < 2) return Malformed("the description is not terminated by a 0 character");
    const char16_t c = static_cast<char16_t>(data[at] | (data[at + 1] << 8));
    at += 2;
    if (c == 0) break;
    out.Description += c;
  }
  if (listLength == 0) return Malformed("the file path list is empty (FilePathListLength 0)");
  if (listLength > size - at) {
    return Malformed("the file path list (FilePathListLength " + std::to_string(listLength) +
                     ") runs past the end: " + std::to_string(size - at) + " bytes follow the description");
  }
  // The list holds one or more complete paths back to back.
  const uint8_t *list = data + at;
  size_t used = 0;
  while (used < listLength) {
    // The check sees just the rest of the list, so a path cannot run on into the optional data.
    // The loop relies on a valid path having a Size above 0.
    const PathCheck check = CheckDevicePath(list + used, listLength - used);
    if (!check.Valid) {
      return Malformed("device path " + std::to_string(out.Paths.size()) +
                       " of the file path list (at byte " + std::to_string(at + used) +
                       " of the option): " + check.Problem);
    }
    const std::vector<uint8_t> bytes(list + used, list + used + check.Size);
    out.Paths.push_back({bytes, u""});
    used += check.Size;
  }
  // Whatever follows the list is optional data: with the list at byte 10, 20 bytes long, in a
  // 40-byte option, it is the last 10 bytes.
  out.OptionalData.assign(data + at + listLength, data + size);
  out.Valid = true;
  return out;
}

}  // namespace

DecodedLoadOption DecodeLoadOption(const std::vector<uint8_t> &Data, LoadOptionInput Input) {
  DecodedLoadOption out{};
  if (Input == LoadOptionInput::Efivarfs || Input == LoadOptionInput::Auto) {
    if (Data.size() < 4) {
      if (Input == LoadOptionInput::Efivarfs)
        return Malformed("an efivarfs file starts with 4 attribute bytes");
    } else {
      out = DecodeRaw(Data.data() + 4, Data.size() - 4);
      out.FromEfivarfs = true;
      out.VariableAttributes = Le32At(Data.data());
    }
    // Auto: a raw decode that works wins unless only the efivarfs one does.
    if (Input == LoadOptionInput::Auto) {
      // An efivarfs file starting 07 00 00 00 01 00 00 00 read as raw has list length 1 and an
      // empty description, and one byte is too short for a path node's 4-byte header. If neither
      // form decodes, the raw one's Problem is reported.
      DecodedLoadOption raw = DecodeRaw(Data.data(), Data.size());
      const bool efivarfsLooksRight = out.Valid && (out.VariableAttributes & ~0x7Fu) == 0;
      if (raw.Valid || !efivarfsLooksRight) out = raw;
    }
  } else {
    out = DecodeRaw(Data.data(), Data.size());
  }
  for (DecodedPath &path : out.Paths) path.Text = TextOfPath(path.Bytes.data());
  return out;
}

std::vector<std::string> AttributeNames(uint32_t Attributes) {
  std::vector<std::string> names;
  if (Attributes & 0x1) names.push_back("ACTIVE");
  if (Attributes & 0x2) names.push_back("FORCE_RECONNECT");
  if (Attributes & 0x8) names.push_back("HIDDEN");
  // Bits 8 to 12 hold the category: 0x0101 gives ACTIVE and APP, 0x0201 gives ACTIVE and
  // CATEGORY_0x0200.
  const uint32_t category = Attributes & 0x1F00;
  if (category == 0) {
    names.push_back("BOOT");
  } else if (category == 0x100) {
    names.push_back("APP");
  } else {
    char text[24];
    std::snprintf(text, sizeof(text), "CATEGORY_0x%04X", category);
    names.push_back(text);
  }
  return names;
}

OptionalDataText OptionalDataAsText(const std::vector<uint8_t> &Data) {
  auto printable = [](uint32_t c) { return c >= 0x20 && c < 0x7F; };
  if (Data.empty()) return {"", nullptr};
  // UCS-2 is tried first. The bytes 41 42 form 0x4241, which is not printable, so they fall
  // through to ASCII "AB", while 72 00 6F 00 is UCS-2 "ro".
  if (Data.size() % 2 == 0) {
    std::string text;
    bool ucs2 = true;
    for (size_t i = 0; i < Data.size() && ucs2; i += 2) {
      const uint32_t c = Data[i] | (Data[i + 1] << 8);
      // A closing 0 is accepted after at least one character, so data holding nothing but a
      // terminator is not text.
      if (c == 0 && i + 2 == Data.size() && i != 0) break;
      ucs2 = printable(c);
      text += static_cast<char>(c);
    }
    if (ucs2) return {text, "UCS-2"};
  }
  std::string text;
  for (size_t i = 0; i < Data.size(); ++i) {
    if (Data[i] == 0 && i + 1 == Data.size() && i != 0) break;
    if (!printable(Data[i])) return {"", nullptr};
    text += static_cast<char>(Data[i]);
  }
  return {text, "ASCII"};
}
