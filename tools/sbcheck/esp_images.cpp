/*
 * Walks a directory tree for PE files and pairs each host path with the path the file has on the
 * partition. FindEspImages passes regular files through IsPeFile, builds the backslash path from
 * the components below the directory, and sorts by host path before it appends to the caller's
 * list. BootDirectoryPath makes the partition path for a file that was named on its own.
 */
#include "tools/sbcheck/esp_images.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace sbcheck {

namespace {

namespace fs = std::filesystem;

// The file node names the file; bytes outside ASCII are not worth a codec here.
void AppendAscii(std::u16string &text, const std::string &part) {
  // Works byte by byte, so a character of two UTF-8 bytes becomes two underscores.
  for (unsigned char c : part) text.push_back(c < 0x80 ? c : u'_');
}

bool IsPeFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char dos[0x40];
  // A file shorter than these 64 bytes fails the read and counts as no PE file.
  if (!in.read(reinterpret_cast<char *>(dos), sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
  uint32_t pe_offset;
  std::memcpy(&pe_offset, dos + 0x3C, sizeof pe_offset);
  unsigned char signature[4];
  in.seekg(pe_offset);
  return in.read(reinterpret_cast<char *>(signature), sizeof signature) &&
         std::memcmp(signature, "PE\0\0", 4) == 0;
}

}  // namespace

std::u16string BootDirectoryPath(const std::string &path) {
  std::u16string file = u"\\EFI\\BOOT\\";
  AppendAscii(file, fs::path(path).filename().string());
  return file;
}

bool FindEspImages(const std::string &directory, std::vector<EspImage> &images, std::string &error) {
  std::error_code ec;
  if (!fs::is_directory(directory, ec)) {
    error = "--esp " + directory + ": not a directory";
    return false;
  }
  // Results gather here first, so `images` stays as it was when the walk fails.
  std::vector<EspImage> found;
  fs::recursive_directory_iterator it(directory, fs::directory_options::none, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec) || !IsPeFile(it->path())) continue;
    EspImage image;
    image.path = it->path().string();
    for (const auto &part : fs::relative(it->path(), directory, ec)) {
      image.file.push_back(u'\\');
      AppendAscii(image.file, part.string());
    }
    found.push_back(std::move(image));
  }
  if (ec) {
    error = "--esp " + directory + ": " + ec.message();
    return false;
  }
  std::sort(found.begin(), found.end(), [](const EspImage &a, const EspImage &b) { return a.path < b.path; });
  images.insert(images.end(), found.begin(), found.end());
  return true;
}

}  // namespace sbcheck
