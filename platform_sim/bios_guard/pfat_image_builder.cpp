/*
 * Builds BIOS Guard test images from the inside out. BuildSimPackage turns a list of flash writes
 * into script records and a joined data block, puts a header in front and hashes the three
 * together for the certificate. BuildPfatImage makes the order digits and region lines, joins the
 * packages in region order, and leaves the outer header to BuildPfatImageFromText, which can also
 * be called directly with hand-made text.
 */
#include "platform_sim/bios_guard/pfat_image_builder.h"

#include <openssl/evp.h>

#include <cstring>
#include <stdexcept>

namespace sim {

namespace {

void Put16(std::vector<uint8_t> &out, size_t at, uint16_t v) {
  out[at] = v & 0xFF;
  out[at + 1] = v >> 8;
}
// Writes little-endian in place and does not grow the vector, so the four bytes at `at` must
// already exist.
void Put32(std::vector<uint8_t> &out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = (v >> (8 * i)) & 0xFF;
}
void Append32(std::vector<uint8_t> &out, uint32_t v) {
  out.resize(out.size() + 4);
  Put32(out, out.size() - 4, v);
}

}  // namespace

std::vector<uint8_t> Sha256(const uint8_t *data, size_t size) {
  std::vector<uint8_t> digest(32);
  unsigned int length = 0;
  if (EVP_Digest(data, size, digest.data(), &length, EVP_sha256(), nullptr) != 1 || length != 32)
    throw std::runtime_error("SHA-256 failed");
  return digest;
}

std::vector<uint8_t> BuildSimPackage(const SimPackageSpec &spec) {
  std::vector<uint8_t> script, data;
  for (const SimFlashWrite &w : spec.writes) {
    Append32(script, w.flash_offset);
    // Taken before this write's bytes are appended, so it is where they will start: writes of 4
    // and 8 bytes get data offsets 0 and 4.
    Append32(script, static_cast<uint32_t>(data.size()));
    Append32(script, static_cast<uint32_t>(w.bytes.size()));
    data.insert(data.end(), w.bytes.begin(), w.bytes.end());
  }
  std::vector<uint8_t> package(kSimPackageHeaderSize, 0);
  Put16(package, 0, kSimPackageVersion);
  Put32(package, 0x1C, static_cast<uint32_t>(script.size()));
  Put32(package, 0x20, static_cast<uint32_t>(data.size()));
  package.insert(package.end(), script.begin(), script.end());
  package.insert(package.end(), data.begin(), data.end());
  // The digest must be taken before the certificate is appended, because it covers header, script
  // and data alone.
  std::vector<uint8_t> certificate = Sha256(package.data(), package.size());
  certificate.resize(kSimCertificateSize, 0);
  // Flipping one digest byte is enough for a mismatch; the package keeps its size and layout.
  if (spec.corrupt_certificate) certificate[0] ^= 0xFF;
  package.insert(package.end(), certificate.begin(), certificate.end());
  return package;
}

std::string PfatOrderDigits(const std::vector<uint8_t> &positions) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string digits;
  for (uint8_t p : positions) {
    // Position 0x1A becomes "001A".
    digits += "00";
    digits += kHex[p >> 4];
    digits += kHex[p & 0xF];
  }
  return digits;
}

std::vector<uint8_t> BuildPfatImageFromText(char type, const std::string &first_line_rest,
                                            const std::string &region_lines,
                                            const std::vector<uint8_t> &packages) {
  // Four bytes held for the header size, which is known once the text is complete; they also put
  // the signature at offset 8.
  std::string header(4, '\0');
  header += "    _ORVPFAT";
  header += type;
  header += first_line_rest;
  header += "\r\n";
  header += region_lines;
  std::vector<uint8_t> image(header.begin(), header.end());
  // Filled in before the packages are added, so the size counts the text and these four bytes but
  // no package.
  Put32(image, 0, static_cast<uint32_t>(image.size()));
  image.insert(image.end(), packages.begin(), packages.end());
  return image;
}

std::vector<uint8_t> BuildPfatImage(const PfatImageSpec &spec) {
  std::string first;
  if (spec.type != 'f' && spec.configuration_line) {
    first = "ORV_BIOS_GUARD_FLASH_CONFIGURATIONSII";
    if (spec.order_digits) {
      first += *spec.order_digits;
    } else {
      // Regions without a given position get their own index: positions {3} with three regions
      // gives 3, 1, 2.
      std::vector<uint8_t> positions = spec.positions;
      for (size_t i = positions.size(); i < spec.regions.size(); ++i)
        positions.push_back(static_cast<uint8_t>(i));
      first += PfatOrderDigits(positions);
    }
  }
  std::string lines;
  std::vector<uint8_t> packages;
  for (const PfatRegionSpec &r : spec.regions) {
    // The count text may disagree with the packages; all of them are still appended below.
    const std::string count = r.count_text ? *r.count_text : std::to_string(r.packages.size());
    lines += std::to_string(r.flag) + " " + r.name + " " + count + " sim\r\n";
    for (const SimPackageSpec &p : r.packages) {
      std::vector<uint8_t> bytes = BuildSimPackage(p);
      packages.insert(packages.end(), bytes.begin(), bytes.end());
    }
  }
  return BuildPfatImageFromText(spec.type, first, lines, packages);
}

}  // namespace sim
