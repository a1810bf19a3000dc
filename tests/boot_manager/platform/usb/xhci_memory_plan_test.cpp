// The memory an xHCI controller needs, from its registers alone.
#include "boot_manager/platform/usb/xhci_memory_plan.h"

#include <gtest/gtest.h>

namespace {

// HCSPARAMS2 with Max Scratchpad Buffers `sp`: high five bits in 21-25, low five in 27-31.
UINT32 Scratchpads(UINT32 sp) {
  return ((sp >> 5) & 0x1F) << 21 | (sp & 0x1F) << 27;
}

struct PlanCase {
  const char *name;
  UINT32 maxSlots, scratchpads, pageSizeRegister;
  bool csz64;
  UINT64 fixedBytes, arrayOffset, firstBuffer, pages;
};

void PrintTo(const PlanCase &c, std::ostream *os) {
  *os << c.name;
}

class XhciMemoryPlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(XhciMemoryPlanTest, SizesTheBlockAndPlacesTheScratchpads) {
  const PlanCase &c = GetParam();
  XhciMemoryPlan plan;
  ASSERT_EQ(PlanXhciMemory(c.maxSlots | 0x7F000000, Scratchpads(c.scratchpads) | 0xF1, c.csz64 ? 0x4 : 0,
                           c.pageSizeRegister, &plan),
            EFI_SUCCESS);
  EXPECT_EQ(plan.MaxSlots, c.maxSlots);
  EXPECT_EQ(plan.Scratchpads, c.scratchpads);
  EXPECT_EQ(plan.ContextSize, c.csz64 ? 64u : 32u);
  EXPECT_EQ(plan.FixedBytes, c.fixedBytes);
  EXPECT_EQ(plan.ScratchpadArrayOffset, c.arrayOffset);
  EXPECT_EQ(plan.FirstBufferOffset, c.firstBuffer);
  EXPECT_EQ(plan.Pages, c.pages);
  // The block holds the fixed part, the array and every buffer.
  EXPECT_GE(plan.Pages * 4096, plan.FirstBufferOffset + UINT64{c.scratchpads} * plan.PageSizeBytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XhciMemoryPlanTest,
    ::testing::Values(
        // 25,600 + 32,768 + 1,048,576 + 32,768 = 1,139,712 bytes: 279 pages, 1 of array, 2 buffers.
        PlanCase{"thirty two slots two scratchpads", 32, 2, 1, false, 1139712, 279 * 4096, 280 * 4096, 282},
        PlanCase{"no scratchpads", 32, 0, 1, false, 1139712, 279 * 4096, 279 * 4096, 279},
        PlanCase{"sixty four byte contexts", 32, 2, 1, true, 1172480, 287 * 4096, 288 * 4096, 290},
        // 8 KiB pages: each buffer is two 4 KiB pages.
        PlanCase{"eight KiB pages", 64, 4, 2, false, 25600 + 64 * (1024 + 32768 + 1024), 551 * 4096,
                 552 * 4096, 551 + 1 + 8},
        // 1023 scratchpads: an array of two pages.
        PlanCase{"most scratchpads", 1, 1023, 1, false, 25600 + 1024 + 32768 + 1024, 15 * 4096, 17 * 4096,
                 15 + 2 + 1023},
        // The largest page size and every scratchpad: past 32 bits of bytes, exact in 64.
        PlanCase{"largest everything", 255, 1023, 0x8000, true, 25600 + 255ull * (1024 + 32768 + 2048),
                 2238 * 4096, 2240 * 4096, 2238 + 2 + 0x8000ull * 1023}),
    [](const auto &info) {
      std::string name = info.param.name;
      for (char &ch : name)
        if (ch == ' ') ch = '_';
      return name;
    });

TEST(XhciMemoryPlan, RefusesAPageSizeRegisterThatNamesNoSinglePageSize) {
  XhciMemoryPlan plan;
  for (UINT32 bad : {0u, 3u, 0x10000u, 0xFFFFFFFFu, 0x8001u})
    EXPECT_EQ(PlanXhciMemory(32, Scratchpads(2), 0, bad, &plan), EFI_UNSUPPORTED) << bad;
  EXPECT_EQ(PlanXhciMemory(32, Scratchpads(2), 0, 0x8000, &plan), EFI_SUCCESS);
}

TEST(XhciMemoryPlan, PerSlotAreasFollowTheSlotArea) {
  XhciMemoryPlan plan;
  ASSERT_EQ(PlanXhciMemory(8, 0, 0, 1, &plan), EFI_SUCCESS);
  EXPECT_EQ(XhciRingAreaOffset(plan), 0x6400u + 8 * 1024);
  EXPECT_EQ(XhciContextAreaOffset(plan), 0x6400u + 8 * 1024 + 8 * 32768);
}

}  // namespace
