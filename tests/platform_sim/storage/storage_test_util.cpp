/*
 * Helpers that read a file system through EFI_FILE_PROTOCOL and turn its answers into plain values
 * a test can compare. Names arrive as UTF-16 and are converted to UTF-8 for the walk's entries and
 * failure messages. The readers close the handles they open and leave the root handle to the
 * caller.
 */
#include "storage_test_util.h"

#include <cstring>
#include <ostream>

namespace storage_test {

std::string Utf8(const std::u16string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // A high surrogate joins with the next unit: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600. One at the very end of the text stays alone and is encoded as three bytes.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size())
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | c >> 6));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | c >> 12));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | c >> 18));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::u16string Utf16(const std::string &utf8) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<uint8_t>(utf8[i]);
    // The lead byte alone gives the length, and 0x7F >> n masks its payload bits, 0x0F for three
    // bytes. The input has to be valid UTF-8, as continuation bytes are not checked.
    const size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : b & (0x7F >> n);
    for (size_t k = 1; k < n && i + k < utf8.size(); ++k) c = c << 6 | (utf8[i + k] & 0x3F);
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += n;
  }
  return out;
}

sim::DevicePathBytes SataDiskPath(UINT16 port) {
  return sim::DevicePathBuilder().PciRoot(0).Pci(0x17, 0).Sata(port, 0xFFFF, 0).Build();
}

EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystemOf(sim::Platform &platform, EFI_HANDLE handle) {
  void *fs = nullptr;
  if (EFI_ERROR(platform.Handles().HandleProtocol(handle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &fs)))
    return nullptr;
  return static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(fs);
}

std::ostream &operator<<(std::ostream &out, const ProtocolEntry &e) {
  return out << e.directory << " | " << e.name << (e.isDirectory ? " <DIR>" : " ") << e.size;
}

namespace {

// Each Read returns one entry, and size 0 ends the directory. Subdirectories are only noted in the
// loop and walked after it, so a directory's own entries stay together.
void Walk(EFI_FILE_PROTOCOL *directory, const std::string &name, std::vector<ProtocolEntry> *out) {
  std::vector<std::u16string> subdirectories;
  std::vector<uint8_t> buffer(SIZE_OF_EFI_FILE_INFO + 2);  // too small: grown on EFI_BUFFER_TOO_SMALL
  while (true) {
    UINTN size = buffer.size();
    EFI_STATUS s = directory->Read(directory, &size, buffer.data());
    if (s == EFI_BUFFER_TOO_SMALL) {
      // Read has stored the needed size in size and stays at the same entry, so the next pass gets
      // that entry again.
      buffer.resize(size);
      continue;
    }
    ASSERT_EQ(s, EFI_SUCCESS) << name;
    if (size == 0) break;
    const auto *info = reinterpret_cast<const EFI_FILE_INFO *>(buffer.data());
    ASSERT_EQ(info->Size, size);
    const std::u16string entryName(reinterpret_cast<const char16_t *>(buffer.data() + SIZE_OF_EFI_FILE_INFO));
    const bool isDirectory = (info->Attribute & EFI_FILE_DIRECTORY) != 0;
    out->push_back({name, Utf8(entryName), isDirectory, isDirectory ? 0 : info->FileSize});
    // The dot entries are listed but not entered; following them would recurse without end.
    if (isDirectory && entryName != u"." && entryName != u"..") subdirectories.push_back(entryName);
  }
  for (const std::u16string &sub : subdirectories) {
    EFI_FILE_PROTOCOL *child = nullptr;
    ASSERT_EQ(directory->Open(directory, &child, const_cast<CHAR16 *>(sub.c_str()), EFI_FILE_MODE_READ, 0),
              EFI_SUCCESS);
    // The root name already ends in a slash: ::/ gives ::/EFI, which in turn gives ::/EFI/BOOT.
    Walk(child, (name == "::/" ? name : name + "/") + Utf8(sub), out);
    child->Close(child);
  }
}

}  // namespace

std::vector<ProtocolEntry> WalkThroughProtocol(EFI_FILE_PROTOCOL *root) {
  std::vector<ProtocolEntry> out;
  Walk(root, "::/", &out);
  return out;
}

EFI_STATUS ReadWholeFile(EFI_FILE_PROTOCOL *root, const std::u16string &path, size_t chunk,
                         std::vector<uint8_t> *out) {
  out->clear();
  EFI_FILE_PROTOCOL *file = nullptr;
  if (EFI_STATUS s = root->Open(root, &file, const_cast<CHAR16 *>(path.c_str()), EFI_FILE_MODE_READ, 0);
      EFI_ERROR(s))
    return s;
  // chunk must be above zero, since a read of no bytes looks like the end of the file.
  std::vector<uint8_t> piece(chunk);
  while (true) {
    UINTN size = piece.size();
    EFI_STATUS s = file->Read(file, &size, piece.data());
    if (EFI_ERROR(s)) {
      // After a failed read, out keeps the pieces read before it.
      file->Close(file);
      return s;
    }
    if (size == 0) break;
    out->insert(out->end(), piece.begin(), piece.begin() + size);
  }
  return file->Close(file);
}

// Asks twice: the call with size 0 should fail with EFI_BUFFER_TOO_SMALL and report the size, and
// the second call fills a buffer of that size. Any other first status gives an empty vector and
// stays in status for the caller.
std::vector<uint8_t> GetInfoBytes(EFI_FILE_PROTOCOL *file, const EFI_GUID &type, EFI_STATUS *status) {
  UINTN size = 0;
  EFI_GUID t = type;
  *status = file->GetInfo(file, &t, &size, nullptr);
  if (*status != EFI_BUFFER_TOO_SMALL) return {};
  std::vector<uint8_t> bytes(size);
  *status = file->GetInfo(file, &t, &size, bytes.data());
  bytes.resize(size);
  return bytes;
}

}  // namespace storage_test
