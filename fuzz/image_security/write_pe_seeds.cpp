// Writes the seed images of the header reader's fuzz target: PE32+, PE32, signed, with a
// CodeView entry, without a DOS stub, and TE.
#include <cstdio>
#include <string>

#include "pe_builder.h"

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  std::vector<istest::PeImage> images;
  istest::PeSpec spec;
  images.push_back(istest::BuildPe(spec));
  spec.pe32Plus = false;
  images.push_back(istest::BuildPe(spec));
  spec = {};
  spec.certificateBytes = 0x40;
  spec.codeView = true;
  images.push_back(istest::BuildPe(spec));
  spec = {};
  spec.dosStub = false;
  spec.codeView = true;
  spec.codeViewUnmapped = true;
  images.push_back(istest::BuildPe(spec));
  images.push_back(istest::BuildTe());
  for (size_t k = 0; k < images.size(); ++k) {
    std::string path = std::string(argv[1]) + "/seed" + std::to_string(k);
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 1;
    std::fwrite(images[k].bytes.data(), 1, images[k].bytes.size(), f);
    std::fclose(f);
  }
  return 0;
}
