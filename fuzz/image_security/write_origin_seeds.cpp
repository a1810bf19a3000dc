// Writes the seeds of the origin classification target: the tree's own paths of every origin,
// coded as the target reads them.
#include <cstdio>
#include <string>

#include "origin_tree.h"

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  const isfuzz::OriginTree &tree = isfuzz::Tree();
  for (size_t k = 0; k < tree.knownPaths.size(); ++k) {
    const std::vector<uint8_t> input = isfuzz::EncodeInput(tree, tree.knownPaths[k].path);
    if (input.empty()) return 1;
    const std::string path = std::string(argv[1]) + "/seed" + std::to_string(k);
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 1;
    std::fwrite(input.data(), 1, input.size(), f);
    std::fclose(f);
  }
  return 0;
}
