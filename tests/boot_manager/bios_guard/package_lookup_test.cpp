// Finding packages in the package area: sizes from each header, and misses at the image's end.
#include "boot_manager/bios_guard/image_format/package_lookup.h"

#include "pfat_test_support.h"

namespace {

sim::SimPackageSpec Writes(size_t bytes, size_t records = 1) {
  sim::SimPackageSpec spec;
  for (size_t r = 0; r < records; ++r)
    spec.writes.push_back({static_cast<uint32_t>(r * 0x1000), std::vector<uint8_t>(bytes, 0x5A)});
  return spec;
}

TEST(PackageLookupTest, WalksPackagesBySize) {
  std::vector<uint8_t> packages;
  const std::vector<sim::SimPackageSpec> specs = {Writes(10), Writes(300, 2), Writes(0, 0)};
  std::vector<size_t> starts;
  for (const auto &s : specs) {
    starts.push_back(packages.size());
    auto p = sim::BuildSimPackage(s);
    packages.insert(packages.end(), p.begin(), p.end());
  }
  const std::vector<uint8_t> image = sim::BuildPfatImageFromText('f', "", "1 A 3 x\r\n", packages);
  const size_t area = image.size() - packages.size();

  struct Row {
    size_t index;
    UINT32 script, data;
  } rows[] = {{0, 12, 10}, {1, 24, 600}, {2, 0, 0}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.index);
    PfatPackage package;
    ASSERT_EQ(FindPackage(ViewOf(image), r.index, &package, nullptr), EFI_SUCCESS);
    EXPECT_EQ(package.Offset, area + starts[r.index]);
    EXPECT_EQ(package.ScriptSize, r.script);
    EXPECT_EQ(package.DataSize, r.data);
    EXPECT_EQ(package.BodySize, 48u + r.script + r.data);
    EXPECT_EQ(package.Body, image.data() + package.Offset);
    EXPECT_EQ(package.Certificate, package.Body + package.BodySize);
  }
  PfatPackage package;
  PfatDiagnostic diagnostic = {};
  EXPECT_EQ(FindPackage(ViewOf(image), 3, &package, &diagnostic), EFI_NOT_FOUND);
  EXPECT_EQ(diagnostic.Fault, PfatFault::PackageMissing);
  EXPECT_EQ(diagnostic.Offset, image.size());
}

TEST(PackageLookupTest, APackageCutShortOrWithHugeSizesIsNotFound) {
  const std::vector<uint8_t> whole =
      sim::BuildPfatImageFromText('f', "", "1 A 1 x\r\n", sim::BuildSimPackage(Writes(8)));
  const size_t area = whole.size() - (48 + 12 + 8 + 524);
  // One byte short, without its certificate, with half a header.
  for (size_t size : {whole.size() - 1, whole.size() - 524, area + 47}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> image(whole.begin(), whole.begin() + size);
    memcpy(image.data(), whole.data(), 4);
    PfatPackage package;
    EXPECT_EQ(FindPackage(ViewOf(image), 0, &package, nullptr), EFI_NOT_FOUND);
  }
  std::vector<uint8_t> huge = whole;
  const uint32_t max = 0xFFFFFFFF;
  memcpy(huge.data() + area + 0x1C, &max, 4);
  memcpy(huge.data() + area + 0x20, &max, 4);
  PfatPackage package;
  EXPECT_EQ(FindPackage(ViewOf(huge), 0, &package, nullptr), EFI_NOT_FOUND);
}

}  // namespace
