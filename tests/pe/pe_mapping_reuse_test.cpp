// Kept image mappings: the fewest protection calls that give each page its section's protection,
// and what a released image's pages allow in each situation (read from the kernel's view in
// /proc/self/maps): no access after an unload while code could still call the image, the
// sections' protections kept through a platform's teardown, and the first placement's bytes
// whenever the mapping is taken again.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform_sim/pe/pe_image.h"
#include "platform_sim/pe/pe_image_format.h"
#include "platform_sim/pe/pe_mapping_cache.h"
#include "platform_sim/pe/pe_page_protections.h"
#include "platform_sim/platform.h"
#include "platform_sim/trap/image_guard.h"
#include "tests/pe/pe_test_files.h"

namespace sim {
namespace {

constexpr size_t kPage = 4096;
constexpr int R = PROT_READ, RW = PROT_READ | PROT_WRITE, RX = PROT_READ | PROT_EXEC;
constexpr int RWX = PROT_READ | PROT_WRITE | PROT_EXEC;

// The protection of each page after `list` is applied in order to a mapping without access.
std::vector<int> Pages(size_t pages, const std::vector<PageProtection> &list) {
  std::vector<int> page(pages, PROT_NONE);
  for (const PageProtection &p : list)
    for (size_t i = p.offset / kPage; i < (p.offset + p.length) / kPage; ++i) page.at(i) = p.prot;
  return page;
}

TEST(PageProtectionsTest, FewestCallsGiveEveryPageItsSectionsProtection) {
  struct Case {
    const char *layout;
    size_t pages;
    std::vector<PageProtection> layered;
    std::vector<PageProtection> fewest;
  };
  const Case cases[] = {
      {"headers, code, read-only data, data, resources and relocations",
       8,
       {{0, 8 * kPage, R},
        {kPage, 3 * kPage, RX},
        {4 * kPage, kPage, R},
        {5 * kPage, kPage, RW},
        {6 * kPage, kPage, R},
        {7 * kPage, kPage, R}},
       {{0, 8 * kPage, R}, {kPage, 3 * kPage, RX}, {5 * kPage, kPage, RW}}},
      {"sections off their pages: one protection for all", 3, {{0, 3 * kPage, RWX}}, {{0, 3 * kPage, RWX}}},
      {"writable runs outnumber the read-only ones",
       6,
       {{0, 6 * kPage, R},
        {kPage, kPage, RW},
        {2 * kPage, kPage, RX},
        {3 * kPage, kPage, RW},
        {5 * kPage, kPage, RW}},
       {{0, 6 * kPage, RW}, {0, kPage, R}, {2 * kPage, kPage, RX}, {4 * kPage, kPage, R}}},
      {"a tie goes to the first protection",
       2,
       {{0, 2 * kPage, RX}, {kPage, kPage, RW}},
       {{0, 2 * kPage, RX}, {kPage, kPage, RW}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.layout);
    const std::vector<PageProtection> runs = PageRuns(c.pages * kPage, kPage, c.layered);
    EXPECT_EQ(Pages(c.pages, runs), Pages(c.pages, c.layered));
    const std::vector<PageProtection> fewest = FewestPageProtections(runs);
    EXPECT_EQ(fewest, c.fewest);
    EXPECT_EQ(Pages(c.pages, fewest), Pages(c.pages, c.layered));
  }
}

// "r-x" and so on for the page at `address`, "unmapped" when no mapping holds it.
std::string Access(const void *address) {
  std::ifstream maps("/proc/self/maps");
  const uintptr_t at = reinterpret_cast<uintptr_t>(address);
  for (std::string line; std::getline(maps, line);) {
    uintptr_t begin = 0, end = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &begin, &end, perms) == 3 && at >= begin && at < end)
      return std::string(perms, 3);
  }
  return "unmapped";
}

struct SectionPages {
  const uint8_t *code = nullptr, *data = nullptr, *headers = nullptr;
};

SectionPages Pick(const PeImage &image) {
  SectionPages pages{nullptr, nullptr, image.Base()};
  for (const PeSection &s : image.Headers().sections) {
    if ((s.characteristics & pe::kScnMemExecute) && pages.code == nullptr)
      pages.code = image.Base() + s.virtualAddress;
    if ((s.characteristics & pe::kScnMemWrite) && s.virtualSize != 0 && pages.data == nullptr)
      pages.data = image.Base() + s.virtualAddress;
  }
  return pages;
}

class MappingReuseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = test::ReadBinary(test::EfiOutPath("BootManagerDxe.efi"));
    if (file_.empty()) GTEST_SKIP() << "no BootManagerDxe.efi (make build-efi)";
  }
  void TearDown() override { DropParkedPeMappings(); }
  std::vector<uint8_t> file_;
};

TEST_F(MappingReuseTest, ReleasedImageHasNoAccessUnlessItsPlatformIsTearingDown) {
  struct Case {
    const char *situation;
    bool teardown;       // released inside ParkingAtTeardown
    bool callMeanwhile;  // and the core calls some code before the teardown ends
    const char *code, *data;
  };
  const Case cases[] = {
      {"unloaded while code runs", false, false, "---", "---"},
      {"its platform torn down", true, false, "r-x", "rw-"},
      {"code called during the teardown", true, true, "---", "---"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.situation);
    PeError error;
    auto image = std::make_unique<PeImage>(LoadPeImage(file_, &error));
    ASSERT_TRUE(*image) << error.reason;
    const uint8_t *base = image->Base();
    const SectionPages pages = Pick(*image);
    ASSERT_NE(pages.code, nullptr);
    ASSERT_NE(pages.data, nullptr);
    EXPECT_EQ(Access(pages.headers), "r--");
    EXPECT_EQ(Access(pages.code), "r-x");
    EXPECT_EQ(Access(pages.data), "rw-");
    const std::vector<uint8_t> placed(base, base + image->Size());
    std::memset(const_cast<uint8_t *>(pages.data), 0xA5, 16);  // what the image's code might do
    {
      std::unique_ptr<ParkingAtTeardown> teardown;
      if (c.teardown) teardown = std::make_unique<ParkingAtTeardown>();
      image.reset();
      if (c.callMeanwhile) RunCodeAt(nullptr, [] {});
    }
    EXPECT_EQ(Access(pages.code), c.code);
    EXPECT_EQ(Access(pages.data), c.data);

    const PeImage again = LoadPeImage(file_, &error);
    ASSERT_TRUE(again) << error.reason;
    EXPECT_EQ(again.Base(), base) << "the parked mapping is taken again";
    EXPECT_EQ(Access(pages.headers), "r--");
    EXPECT_EQ(Access(pages.code), "r-x");
    EXPECT_EQ(Access(pages.data), "rw-");
    EXPECT_EQ(0, std::memcmp(again.Base(), placed.data(), placed.size())) << "the first placement's bytes";
  }
}

// In a platform: UnloadImage takes all access away; the platform's end leaves the mapping for
// the next platform's load of the same file.
TEST_F(MappingReuseTest, PlatformTeardownKeepsTheMappingForTheNextBoot) {
  const uint8_t *code = nullptr;
  const auto load = [&](Platform &platform, EFI_HANDLE *handle) {
    AddPeImageFormat(platform);
    ASSERT_EQ(platform.Images().LoadImage(FALSE, platform.CoreImageHandle(), nullptr, file_.data(),
                                          file_.size(), handle),
              EFI_SUCCESS);
    void *interface = nullptr;
    ASSERT_EQ(platform.Handles().HandleProtocol(*handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &interface),
              EFI_SUCCESS);
    code =
        static_cast<const uint8_t *>(static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(interface)->ImageBase) + 0x1000;
  };
  const uint8_t *first = nullptr;
  {
    Platform platform;
    EFI_HANDLE handle = nullptr;
    load(platform, &handle);
    first = code;
    ASSERT_EQ(Access(code), "r-x");
    ASSERT_EQ(platform.Images().UnloadImage(handle), EFI_SUCCESS);
    EXPECT_EQ(Access(code), "---") << "unloaded while the platform lives";
    load(platform, &handle);
    EXPECT_EQ(code, first);
    EXPECT_EQ(Access(code), "r-x");
  }
  EXPECT_EQ(Access(first), "r-x") << "kept as it was through the teardown";
  Platform next;
  EFI_HANDLE handle = nullptr;
  load(next, &handle);
  EXPECT_EQ(code, first);
  EXPECT_EQ(Access(code), "r-x");
}

}  // namespace
}  // namespace sim
