// The simulated HII database's reader over any package list a driver might hand it: it stays
// inside the list, and a list it accepts, written again from what it read, reads back the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform_sim/devices/hii_string_package.h"

namespace {

void Put32(std::vector<uint8_t> &out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// String packages only, each string in a UCS-2 block at its id, skips for the gaps.
std::vector<uint8_t> Rewrite(const sim::HiiPackageListContents &contents) {
  std::vector<uint8_t> packages;
  for (const auto &package : contents.stringPackages) {
    std::vector<uint8_t> body(46 - 4, 0);
    const uint32_t headerSize = static_cast<uint32_t>(46 + package.language.size() + 1);
    std::memcpy(body.data(), &headerSize, 4);
    std::memcpy(body.data() + 4, &headerSize, 4);
    body.insert(body.end(), package.language.begin(), package.language.end());
    body.push_back(0);
    uint32_t next = 1;
    for (const auto &[id, text] : package.strings) {
      for (; next < id; next += 0xFF)
        body.insert(body.end(), {0x22, static_cast<uint8_t>(id - next > 0xFF ? 0xFF : id - next)});
      next = id + 1u;
      body.push_back(0x14);
      for (char16_t c : text)
        body.insert(body.end(), {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8)});
      body.insert(body.end(), {0, 0});
    }
    body.push_back(0);
    Put32(packages, static_cast<uint32_t>(body.size() + 4) | (0x04u << 24));
    packages.insert(packages.end(), body.begin(), body.end());
  }
  Put32(packages, 4 | (0xDFu << 24));
  std::vector<uint8_t> list(contents.guid, contents.guid + 16);
  Put32(list, static_cast<uint32_t>(20 + packages.size()));
  list.insert(list.end(), packages.begin(), packages.end());
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // An exact-size copy, so that any read past the input is an out-of-bounds read.
  std::vector<uint8_t> bytes(data, data + size);
  sim::HiiPackageListContents contents;
  std::string error;
  if (!sim::ReadHiiPackageList(bytes.data(), bytes.size(), &contents, &error)) {
    if (error.empty()) std::abort();  // a refusal says why
    return 0;
  }
  for (const auto &package : contents.stringPackages) {
    if (package.language.empty()) std::abort();
    for (const auto &[id, text] : package.strings) {
      if (id == 0 || text.find(u'\0') != std::u16string::npos) std::abort();
    }
  }
  const std::vector<uint8_t> again = Rewrite(contents);
  sim::HiiPackageListContents reread;
  if (!sim::ReadHiiPackageList(again.data(), again.size(), &reread, &error)) std::abort();
  if (reread.stringPackages.size() != contents.stringPackages.size()) std::abort();
  for (size_t i = 0; i < contents.stringPackages.size(); ++i) {
    if (reread.stringPackages[i].language != contents.stringPackages[i].language ||
        reread.stringPackages[i].strings != contents.stringPackages[i].strings)
      std::abort();
  }
  return 0;
}
