// Writes the seeds of the verifier's fuzz target: two control bytes, then a signed-looking
// image (one or two PKCS#7 entries, an EFI_GUID entry, a trailing fragment, an unsigned image).
#include <cstdio>
#include <string>
#include <vector>

#include "secure_boot_images.h"

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  using istest::WinCertificate;
  const std::vector<uint8_t> p7a = {0x30, 0x82, 1, 2, 3, 4, 5, 6, 7};
  const std::vector<uint8_t> p7b(40, 0x30);
  struct Seed {
    uint8_t control, databases;
    std::vector<uint8_t> image;
  };
  std::vector<Seed> seeds = {
      {0x05, 0x00, istest::SignedPe(istest::CertificateTable({{.data = p7a}})).bytes},
      {0x09, 0x13, istest::SignedPe(istest::CertificateTable({{.data = p7a}, {.data = p7b}})).bytes},
      {0x16, 0x0E, istest::SignedPe(istest::CertificateTable({{.type = 0x0EF1, .data = p7b}})).bytes},
      {0x05, 0x01,
       istest::SignedPe(istest::CertificateTable({{.data = p7a}}, std::vector<uint8_t>(8, 0))).bytes},
      {0x21, 0x04, istest::BuildPe().bytes},
      {0x03, 0x03, istest::BuildPe({.pe32Plus = false}).bytes},
  };
  for (size_t k = 0; k < seeds.size(); ++k) {
    std::vector<uint8_t> bytes = {seeds[k].control, seeds[k].databases};
    bytes.insert(bytes.end(), seeds[k].image.begin(), seeds[k].image.end());
    const std::string path = std::string(argv[1]) + "/seed" + std::to_string(k);
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 1;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !written) return 1;
  }
  return 0;
}
