// Seeds of the compatibility-step fuzzer: running firmware windows and new images with records and
// whitelists placed as the test images place them, cut at their edges.
//   fuzz_write_compat_seeds DIR
#include <stdio.h>

#include <string>
#include <vector>

#include "fuzz/flash_agent/compat_input.h"
#include "tests/flash_agent/images.h"

using namespace agent_images;

namespace {
std::vector<uint8_t> Window(size_t size, size_t recordAt, const BootEfi &record) {
  std::vector<uint8_t> w = Filler(size, static_cast<uint32_t>(size));
  PutBootEfi(w, recordAt, record);
  return w;
}
}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  BootEfi same;
  BootEfi other;
  other.project = "OTHER";
  std::vector<uint8_t> image = Window(1024, 512, same);
  std::vector<uint8_t> listed = image;
  PutWhitelist(listed, 0, {"OTHER", "K7Q2RN"});
  std::vector<uint8_t> unterminated = image;
  PutWhitelist(unterminated, 0, {"OTHER"}, false);
  std::vector<uint8_t> huge = listed;
  huge[90] = huge[91] = huge[92] = huge[93] = 0xFF;  // TotalProjectID far beyond the image
  std::vector<uint8_t> cutRecord = Window(160, 32, same);
  cutRecord.resize(60);  // the record runs past the window's end

  std::vector<std::vector<uint8_t>> seeds = {
      CompatInput(0, Window(256, 64, same), image),
      CompatInput(kFuzzCrossFlashUnlocked, Window(256, 64, other), listed),
      CompatInput(0, Window(256, 64, other), listed),
      CompatInput(kFuzzCrossFlashUnlocked, Window(256, 64, other), unterminated),
      CompatInput(kFuzzCrossFlashUnlocked, Window(256, 64, other), huge),
      CompatInput(1, Window(256, 64, same), image),
      CompatInput(3, cutRecord, image),
      CompatInput(2, Window(256, 64, same), cutRecord),
      CompatInput(0, std::vector<uint8_t>(8, '$'), std::vector<uint8_t>(5, '$')),
  };
  for (size_t i = 0; i < seeds.size(); ++i) {
    std::string path = std::string(argv[1]) + "/seed" + std::to_string(i);
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr || fwrite(seeds[i].data(), 1, seeds[i].size(), f) != seeds[i].size()) return 1;
    fclose(f);
  }
  return 0;
}
