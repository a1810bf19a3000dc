// Writes the seeds of the disk image fuzz target: each disk image given, in the target's sparse
// input form, to the seed folder.
//   fuzz_write_disk_seeds SEED_DIR IMAGE...
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "disk_image_input.h"

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SEED_DIR IMAGE...\n", argv[0]);
    return 2;
  }
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (image.empty()) continue;
    const std::vector<uint8_t> input = disk_fuzz::InputFromDisk(image);
    const auto name = std::filesystem::path(argv[1]) / std::filesystem::path(argv[i]).filename();
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(input.data()), static_cast<std::streamsize>(input.size()));
  }
  return 0;
}
