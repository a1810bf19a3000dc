// The loader against real images: Debian's signed EFI binaries and the project's own .efi
// files, read by python3-pefile as the reference, then placed and relocated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform_sim/pe/pe_image.h"
#include "tests/pe/pe_test_files.h"

namespace sim {
namespace {

using test::EfiOutPath;
using test::kDebianBinaries;
using test::ReadBinary;
using test::ReadWithPefile;

// `name` ends up in the test's name and in failure messages, `path` is the file that is loaded.
struct RealImage {
  std::string name;
  std::string path;
};

void PrintTo(const RealImage &c, std::ostream *os) {
  *os << c.name;
}

// Runs while the tests are registered, before any of them starts, so it only collects paths. A
// missing file is reported later, by SetUp.
std::vector<RealImage> RealImages() {
  std::vector<RealImage> images;
  for (const auto &b : kDebianBinaries) images.push_back({b.package, b.path});
  images.push_back({"BootManagerDxe", EfiOutPath("BootManagerDxe.efi")});
  images.push_back({"ImageSecurityDxe", EfiOutPath("ImageSecurityDxe.efi")});
  images.push_back({"HiiResourceApp", EfiOutPath("test_apps/HiiResourceApp.efi")});
  return images;
}

class RealImageTest : public ::testing::TestWithParam<RealImage> {
 protected:
  void SetUp() override {
    file_ = ReadBinary(GetParam().path);
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on a
    // non-empty file. It is a failure and not a skip: a missing package must not pass unnoticed.
    ASSERT_FALSE(file_.empty()) << "cannot read " << GetParam().path
                                << " (Debian packages: cmake/install-deps.sh; .efi files: make build-efi)";
  }
  std::vector<uint8_t> file_;
};

TEST_P(RealImageTest, HeadersSectionsAndRelocationsAgreeWithPefile) {
  const test::PefileView ref = ReadWithPefile(GetParam().path);
  ASSERT_TRUE(ref.error.empty()) << ref.error;
  PeLayout layout;
  PeError error;
  ASSERT_TRUE(LayOutPeImage(file_.data(), file_.size(), &layout, &error)) << error.reason;
  const PeHeaders &h = layout.headers;

  // The values are compared by position, so the order of `ours` has to be the order in which the
  // pefile helper emits them. A new field must be added on both sides, in this count and in the
  // message below.
  ASSERT_EQ(ref.header.size(), 12u);
  const std::vector<uint64_t> ours = {h.machine,
                                      h.pe32Plus ? 0x20Bu : 0x10Bu,
                                      h.subsystem,
                                      h.imageBase,
                                      h.sizeOfImage,
                                      h.sizeOfHeaders,
                                      h.entryRva,
                                      h.sectionAlignment,
                                      h.fileAlignment,
                                      h.characteristics,
                                      h.dllCharacteristics,
                                      h.numberOfRvaAndSizes};
  EXPECT_EQ(ours, ref.header)
      << "machine magic subsystem base size headers entry salign falign chars dllchars nrva";
  for (const auto &d : ref.directories) {
    // Fatal because the index comes from the reference output and is used on the fixed directory
    // array right after.
    ASSERT_LT(d[0], uint64_t{pe::kDirCount});
    EXPECT_EQ(h.directories[d[0]].VirtualAddress, d[1]) << "directory " << d[0];
    EXPECT_EQ(h.directories[d[0]].Size, d[2]) << "directory " << d[0];
  }
  // Fatal for the same reason: the loop indexes both lists with one counter.
  ASSERT_EQ(h.sections.size(), ref.sections.size());
  for (size_t i = 0; i < h.sections.size(); ++i) {
    const PeSection &s = h.sections[i];
    EXPECT_EQ(s.name, ref.sectionNames[i]);
    EXPECT_EQ(
        (std::vector<uint64_t>{s.virtualAddress, s.virtualSize, s.rawOffset, s.rawSize, s.characteristics}),
        ref.sections[i])
        << "section " << s.name;
  }
  // Compared as an ordered list, so a relocation that is dropped, doubled or out of order fails as
  // well as a wrong one.
  std::vector<std::vector<uint64_t>> relocations;
  for (const PeRelocation &r : layout.relocations) relocations.push_back({r.rva, r.type});
  EXPECT_EQ(relocations, ref.relocations);
  uint32_t hiiRva = 0, hiiSize = 0;
  // Both sides have to agree on absence too: if the loader finds no HII resource, pefile must have
  // found none.
  if (FindHiiResource(layout.memory.data(), h, &hiiRva, &hiiSize))
    EXPECT_EQ((std::vector<uint64_t>{hiiRva, hiiSize}), ref.hii);
  else
    EXPECT_TRUE(ref.hii.empty()) << "pefile finds an HII resource the loader does not";
}

// Every byte of every section is the file's, except the relocated fields, which moved by the
// distance between load address and preferred base; the tail of each section is zero.
TEST_P(RealImageTest, PlacedImageIsTheFileRelocated) {
  PeError error;
  PeImage image = LoadPeImage(file_, &error);
  ASSERT_TRUE(image) << error.reason;
  // At its preferred base an image needs no relocation, and the comparison below would pass
  // without having tested any.
  ASSERT_NE(image.Delta(), 0) << "the loader must not place an image at its preferred base";
  const PeHeaders &h = image.Headers();
  EXPECT_EQ(reinterpret_cast<uint8_t *>(image.Entry()), image.Base() + h.entryRva);

  // Starts as zeros, so whatever the file does not fill is expected to be zero, such as the tail
  // of a section.
  std::vector<uint8_t> expected(h.sizeOfImage, 0);
  std::memcpy(expected.data(), file_.data(), h.sizeOfHeaders);
  for (const PeSection &s : h.sections) {
    // Raw data beyond the virtual size is file padding and is not placed: raw 0x200 with virtual
    // 0x150 copies 0x150 bytes. With virtual 0x1000 all 0x200 are copied and 0xE00 zeros follow. A
    // virtual size of 0 means that the raw size counts.
    const uint32_t raw = s.virtualSize == 0 ? s.rawSize : std::min(s.rawSize, s.virtualSize);
    std::memcpy(expected.data() + s.virtualAddress, file_.data() + s.rawOffset, raw);
  }
  // The distance may be negative. As an unsigned value it wraps, and adding it modulo 2^64 still
  // moves the address down correctly.
  const uint64_t delta = static_cast<uint64_t>(image.Delta());
  for (const PeRelocation &r : image.Relocations()) {
    // Fields may be unaligned, hence the copies in and out with memcpy.
    uint8_t *field = expected.data() + r.rva;
    if (r.type == pe::kRelDir64) {
      uint64_t v;
      std::memcpy(&v, field, 8);
      v += delta;
      std::memcpy(field, &v, 8);
    } else if (r.type == pe::kRelHighLow) {
      // A HIGHLOW field holds only 32 bits, so the sum is cut to its low half.
      uint32_t v;
      std::memcpy(&v, field, 4);
      v = static_cast<uint32_t>(v + delta);
      std::memcpy(field, &v, 4);
    }
  }
  for (const PeSection &s : h.sections) {
    // Reaches over the whole virtual size and so includes the zero tail that the file does not
    // supply.
    const uint32_t size = std::max(s.virtualSize, s.rawSize == 0 ? 0u : std::min(s.rawSize, s.virtualSize));
    EXPECT_EQ(0, std::memcmp(image.Base() + s.virtualAddress, expected.data() + s.virtualAddress, size))
        << "section " << s.name;
  }
}

// Moves the second section 0x10 bytes off its page: the image then stays writable and
// executable throughout, so its code could write any instruction and run it.
void MoveSecondSectionOffItsPage(std::vector<uint8_t> &file) {
  auto get = [&](size_t offset) {
    uint32_t v;
    std::memcpy(&v, file.data() + offset, sizeof v);
    return v;
  };
  auto add = [&](size_t offset, uint32_t delta) {
    const uint32_t v = get(offset) + delta;
    std::memcpy(file.data() + offset, &v, sizeof v);
  };
  // 0x3C holds the offset of the PE signature; the file header follows its 4 bytes.
  const size_t fileHeader = get(0x3C) + 4;
  // The size of the optional header is a 16-bit field at offset 16 of the 20-byte file header.
  // `get` reads 32 bits, so the mask drops the characteristics that follow it.
  const size_t sections = fileHeader + 20 + (get(fileHeader + 16) & 0xFFFF);
  // Section headers are 40 bytes long, so +40 is the second one. Address and size change by
  // opposite amounts to keep the end in place: 0x2000 with size 0x500 becomes 0x2010 with size
  // 0x4F0, and both end at 0x2500. The negative step works through 32-bit wraparound.
  add(sections + 40 + 12, 0x10);   // VirtualAddress
  add(sections + 40 + 8, -0x10u);  // VirtualSize
}

// Images whose code holds no rdtsc or rdtscp run without the counter trapped; those that read it
// (the probe application, the boot manager's timer) do not.
TEST(PeTscReadsTest, ImageMayReadTheCounterWhenItsCodeHoldsTheInstruction) {
  struct Case {
    const char *file;
    bool offPage;
    bool reads;
  };
  // HiiResourceApp appears twice with the same code. Only the moved section turns the answer to
  // true, because code that can be rewritten may gain the instruction later.
  const Case cases[] = {{"test_apps/MachineProbeApp.efi", false, true},
                        {"BootManagerDxe.efi", false, true},
                        {"test_apps/LoadOptionsApp.signed.efi", false, false},
                        {"test_apps/HiiResourceApp.efi", false, false},
                        {"test_apps/HiiResourceApp.efi", true, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.offPage ? ", a section off its page" : ""));
    std::vector<uint8_t> file = ReadBinary(EfiOutPath(c.file));
    // Leaves the whole test, so the cases after a missing file do not run either.
    if (file.empty()) GTEST_SKIP() << "no " << c.file << " (make build-efi)";
    if (c.offPage) MoveSecondSectionOffItsPage(file);
    PeError error;
    for (int load = 0; load < 2; ++load) {  // placed afresh, then taken from the parked mapping
      // Must stay inside the loop: the image is released at the end of each pass, which is what
      // lets the second load take over the parked mapping. The answer has to be the same for both.
      const PeImage image = LoadPeImage(file, &error);
      ASSERT_TRUE(image) << error.reason;
      EXPECT_EQ(image.MayReadTsc(), c.reads);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(DebianAndOwn, RealImageTest, ::testing::ValuesIn(RealImages()),
                         [](const auto &info) {
                           // Test names may not contain dashes, which Debian package names do.
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace sim
