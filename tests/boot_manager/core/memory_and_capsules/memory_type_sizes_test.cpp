// The sizing rule alone, over plain data: memory buckets in, the table for the next boot out, and
// whether it is to be written and whether the machine must restart for it.
#include "boot_manager/core/memory_and_capsules/memory_type_sizes.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "firmware_support/uefi/system_table.h"

namespace {

// Pages are 4 KiB, so 0x80000 of them make 2 GiB; half of 8 GiB would be 0x100000 pages, which the
// cap cuts down to this.
constexpr UINT64 kLimit8GiB = 0x80000;  // half of 8 GiB, capped at 2 GiB, in pages

// One input row, sizes in pages. It has no field for the next size because the test derives the
// starting value from previous.
struct Bucket {
  UINT32 type;
  UINT32 previous;
  // Zero stands for a type not listed as in use. Boot-services data rows also leave it 0, since
  // their use comes from the budget.
  UINT32 current;
};

struct SizingCase {
  const char *name;
  std::vector<Bucket> buckets;
  // In order: the page limit, the boot-services data pages in use, and the baseline subtracted
  // from them. With 0x1234 in use and a baseline of 0x200, the difference 0x1034 rounds up to
  // 0x1100, as 1 MiB is 0x100 pages. A use of 0 means it could not be counted.
  MemoryTypeBudget budget;
  // Same order as buckets. For most types a grown size is the use plus a quarter: 0x130 + 0x4C =
  // 0x17C.
  std::vector<UINT32> expectedNext;
  // False also when sizes changed but their sum passes the limit: 0xA00 + 0x900 = 0x1300 against
  // 0x1000.
  bool expectedRewrite;
  // Independent of expectedRewrite: a table too large to write can still report a moved bucket, so
  // a caller has to weigh both answers before restarting.
  bool expectedRestart;
};

// One case per two lines: what is in, what comes out.
// clang-format off
const SizingCase kSizingCases[] = {
    {"runtime data grows by a quarter of its use",
     {{EfiRuntimeServicesData, 0x100, 0x130}}, {kLimit8GiB, 0, 0}, {0x17C}, true, true},
    {"a bucket whose use dropped keeps its size",
     {{EfiRuntimeServicesData, 0x100, 0x40}, {EfiACPIMemoryNVS, 0x20, 0x18}}, {kLimit8GiB, 0, 0}, {0x100, 0x20},
     false, false},
    {"use that fits the old size with its headroom changes nothing",
     {{EfiACPIReclaimMemory, 0x50, 0x40}}, {kLimit8GiB, 0, 0}, {0x50}, false, false},
    {"a type that is not listed as in use keeps its size",
     {{EfiReservedMemoryType, 0x10, 0}}, {kLimit8GiB, 0, 0}, {0x10}, false, false},
    {"boot-services data is measured above the baseline and rounded up to 1 MiB",
     {{EfiBootServicesData, 0x800, 0}}, {kLimit8GiB, 0x1234, 0x200}, {0x1100}, true, false},
    {"boot-services data may shrink",
     {{EfiBootServicesData, 0x4000, 0}}, {kLimit8GiB, 0x400, 0x100}, {0x300}, true, false},
    {"boot-services data below the baseline is taken as it is",
     {{EfiBootServicesData, 0x800, 0}}, {kLimit8GiB, 0x150, 0x200}, {0x200}, true, false},
    {"boot-services data equal to the baseline is taken as it is",
     {{EfiBootServicesData, 0x800, 0}}, {kLimit8GiB, 0x200, 0x200}, {0x200}, true, false},
    {"boot-services data that rounds to its old size is unchanged",
     {{EfiBootServicesData, 0x1100, 0}}, {kLimit8GiB, 0x1234, 0x200}, {0x1100}, false, false},
    {"boot-services data that cannot be counted keeps its size",
     {{EfiBootServicesData, 0x800, 0}}, {kLimit8GiB, 0, 0x200}, {0x800}, false, false},
    {"boot-services data above the limit keeps its size",
     {{EfiBootServicesData, 0x800, 0}}, {0x1000, 0x1080, 0}, {0x800}, false, false},
    {"use above the limit keeps the old size",
     {{EfiRuntimeServicesCode, 0x100, 0x1001}}, {0x1000, 0, 0}, {0x100}, false, false},
    {"headroom that would pass the limit is dropped",
     {{EfiRuntimeServicesCode, 0x100, 0xF00}}, {0x1000, 0, 0}, {0xF00}, true, true},
    {"use exactly at the limit is taken without headroom",
     {{EfiLoaderData, 0x100, 0x1000}}, {0x1000, 0, 0}, {0x1000}, true, false},
    {"new sizes whose total passes the limit are not written",
     {{EfiRuntimeServicesData, 0x100, 0x800}, {EfiLoaderCode, 0x900, 0}}, {0x1000, 0, 0}, {0xA00, 0x900}, false,
     true},
    {"the total is taken in 64 bits: huge old sizes cannot wrap below the limit",
     {{EfiLoaderCode, 0xFFFFFFF0, 0}, {EfiRuntimeServicesCode, 0x10, 0x100}}, {kLimit8GiB, 0, 0},
     {0xFFFFFFF0, 0x140}, false, true},
    {"a grown loader bucket rewrites the table without a restart",
     {{EfiLoaderCode, 0x10, 0x100}, {EfiRuntimeServicesCode, 0x100, 0x80}}, {kLimit8GiB, 0, 0}, {0x140, 0x100},
     true, false},
};
// clang-format on

void PrintTo(const SizingCase &c, std::ostream *os) {
  *os << c.name;
}

class ComputeMemoryTypeSizesTest : public ::testing::TestWithParam<SizingCase> {};

TEST_P(ComputeMemoryTypeSizesTest, SizesEachBucketForTheNextBoot) {
  const SizingCase &c = GetParam();
  std::vector<MemoryTypeEntry> entries;
  // The next size starts as the previous one, so a bucket the sizing leaves alone compares as
  // unchanged.
  for (const Bucket &b : c.buckets) entries.push_back({b.type, b.previous, b.current, b.previous});

  const bool rewrite = ComputeMemoryTypeSizes(entries.data(), entries.size(), c.budget);

  std::vector<UINT32> next;
  for (const MemoryTypeEntry &e : entries) next.push_back(e.Next);
  EXPECT_EQ(next, c.expectedNext);
  EXPECT_EQ(rewrite, c.expectedRewrite);
  // Must follow the sizing call, because it judges the next sizes stored in the entries, even when
  // the rewrite was refused.
  EXPECT_EQ(MovedBucketNeedsRestart(entries.data(), entries.size()) != FALSE, c.expectedRestart);
}

INSTANTIATE_TEST_SUITE_P(Buckets, ComputeMemoryTypeSizesTest, ::testing::ValuesIn(kSizingCases),
                         [](const ::testing::TestParamInfo<SizingCase> &info) {
                           // GoogleTest accepts only letters, digits and underscores here and
                           // needs unique names, so two case names must differ in more than spaces
                           // and punctuation.
                           std::string name;
                           for (const char *p = info.param.name; *p != 0; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

// The restart is for the types whose memory must stay put across boots, and for no other.
TEST(MovedBucketNeedsRestart, OnlyForReservedRuntimeAndAcpiTypes) {
  for (UINT32 type = 0; type < EfiMaxMemoryType; ++type) {
    // Use is 0 while the size goes from 0x10 to 0x20, so the answer has to come from the two sizes
    // and not from the pages in use.
    const MemoryTypeEntry moved = {type, 0x10, 0, 0x20};
    const bool fixed = type == EfiReservedMemoryType || type == EfiRuntimeServicesCode ||
                       type == EfiRuntimeServicesData || type == EfiACPIReclaimMemory ||
                       type == EfiACPIMemoryNVS;
    EXPECT_EQ(MovedBucketNeedsRestart(&moved, 1) != FALSE, fixed) << "type " << type;
    // Equal sizes must give no restart even for the five fixed types.
    const MemoryTypeEntry unchanged = {type, 0x10, 0, 0x10};
    EXPECT_FALSE(MovedBucketNeedsRestart(&unchanged, 1)) << "type " << type;
  }
}

// Halving comes before rounding up to pages: 8194 bytes give 4097 and so two pages, while 1 byte
// halves to 0 and gives none.
TEST(MemoryTypeLimitPages, HalfOfTheSystemMemoryAtMostTwoGiBRoundedUpToPages) {
  struct Case {
    UINT64 bytes;
    UINT64 pages;
  } const cases[] = {
      {8ULL << 30, 0x80000},  // 8 GiB: capped at 2 GiB
      {4ULL << 30, 0x80000},  // exactly at the cap
      {3ULL << 30, 0x60000},  // 1.5 GiB
      {2 * 4097, 2},          // 4097 bytes round up to two pages
      {2 * 4096, 1},
      {1, 0},  // half of one byte is nothing
      {0, 0},
      {~UINT64{0}, 0x80000},  // no GCD map: all memory
  };
  for (const Case &c : cases) EXPECT_EQ(MemoryTypeLimitPages(c.bytes), c.pages) << c.bytes;
}

}  // namespace
