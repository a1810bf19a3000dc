// Seeds for the _ORVPFAT fuzzer: images of every type, with and without a flash order,
// duplicate names, an empty region and a flag-9 region, one per file.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform_sim/bios_guard/pfat_image_builder.h"

namespace {

// Describes a package with a single write: size bytes of 0xA5 at the given offset.
sim::SimPackageSpec WriteAt(uint32_t offset, size_t size) {
  return {{{offset, std::vector<uint8_t>(size, 0xA5)}}, false};
}

void Write(const std::string &folder, const std::string &name, const std::vector<uint8_t> &bytes) {
  std::ofstream(folder + "/" + name, std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s SEED_FOLDER\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  // Looping over a std::string leaves out the terminating zero that a bare literal would add as a
  // seventh type.
  for (char type : std::string("abcdef")) {
    sim::PfatImageSpec spec;
    spec.type = type;
    // The two regions named BIOS write at different offsets, so the duplicates can still be told
    // apart.
    spec.regions = {{1, "BIOS", {WriteAt(0x1000, 8), WriteAt(0x2000, 4)}, {}},
                    {9, "ME", {WriteAt(0x3000, 4)}, {}},
                    {2, "EC", {WriteAt(0x4000, 4)}, std::string("0")},
                    {1, "BIOS", {WriteAt(0x5000, 4)}, {}}};
    // One position for each of the four regions, and not in ascending order, so the flash order
    // differs from the order in which the regions are listed.
    spec.positions = {3, 0, 2, 1};
    Write(folder, std::string("type_") + type, sim::BuildPfatImage(spec));
  }
  sim::PfatImageSpec unordered;
  unordered.type = 'b';
  // Only this image turns the configuration line off.
  unordered.configuration_line = false;
  unordered.regions = {{1, "BIOS", {WriteAt(0, 4)}, {}}};
  Write(folder, "no_order", sim::BuildPfatImage(unordered));
  sim::PfatImageSpec odd;
  odd.type = 'c';
  // Gives the order as raw digits instead of positions: nine characters, an odd count, for two
  // regions.
  odd.order_digits = "000100020";
  odd.regions = {{1, "A", {WriteAt(0, 1)}, {}}, {1, "B", {WriteAt(8, 1)}, {}}};
  Write(folder, "odd_digits", sim::BuildPfatImage(odd));
  return 0;
}
