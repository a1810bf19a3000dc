// The write order: flags, Top Swap, flash order positions, a missing order, duplicate names.
#include "boot_manager/bios_guard/flashing/write_plan.h"

#include "boot_manager/bios_guard/image_format/pfat_header.h"
#include "pfat_test_support.h"

namespace {

using WritePlanTest = PfatPoolTest;

struct PlanCase {
  const char *what;
  // Goes to the planner only; the image itself is built as type f in each case.
  char type;
  std::string lines;               // region lines
  std::vector<uint8_t> positions;  // the flash order; ignored when order_status fails
  EFI_STATUS order_status;
  bool top_swap;
  // Indices into the region table, in the order they are to be written.
  std::vector<UINT8> entries;
  EFI_STATUS result;
};

std::vector<PlanCase> PlanCases() {
  // Table indices are A = 0, B = 1, C = 2 and D = 3, with flags 1, 9, 2 and 1.
  const std::string mixed = "1 A 1 x\r\n9 B 1 x\r\n2 C 1 x\r\n1 D 1 x\r\n";
  // Positions[i] is the place of region i, not the region at place i. {3, 0, 2, 1} puts B first,
  // then D, C and A; C has flag 2 and drops out, which leaves {1, 3, 0}. In {0, 5, 6, 2} nobody
  // holds position 1, yet the walk goes on to D at 2; B at 5 lies beyond the four positions
  // walked. In {1, 1, 0, 1} C holds position 0 and is not written, and A beats B and D to position
  // 1. A duplicate name is pulled forward to its first entry, so X, Y, X gives {0, 2, 1}.
  return {
      {"type f writes every region in table order",
       'f',
       mixed,
       {},
       EFI_SUCCESS,
       true,
       {0, 1, 2, 3},
       EFI_SUCCESS},
      {"the order sets the sequence; flag 2 is never written under it",
       'a',
       mixed,
       {3, 0, 2, 1},
       EFI_SUCCESS,
       false,
       {1, 3, 0},
       EFI_SUCCESS},
      {"Top Swap drops flag 9 under an order",
       'a',
       mixed,
       {3, 0, 2, 1},
       EFI_SUCCESS,
       true,
       {3, 0},
       EFI_SUCCESS},
      {"without an order only flag 1, in table order, and the order's failure",
       'c',
       mixed,
       {},
       EFI_INVALID_PARAMETER,
       false,
       {0, 3},
       EFI_INVALID_PARAMETER},
      {"an order that cannot be read keeps its status",
       'e',
       mixed,
       {},
       EFI_UNSUPPORTED,
       false,
       {0, 3},
       EFI_UNSUPPORTED},
      {"a position no region holds is skipped",
       'a',
       mixed,
       {0, 5, 6, 2},
       EFI_SUCCESS,
       false,
       {0, 3},
       EFI_SUCCESS},
      {"the first region of a position wins", 'a', mixed, {1, 1, 0, 1}, EFI_SUCCESS, false, {0}, EFI_SUCCESS},
      {"order entries past the region lines are not written",
       'a',
       "1 A 1 x\r\n",
       {1, 0},
       EFI_SUCCESS,
       false,
       {0},
       EFI_SUCCESS},
      {"a duplicate name writes both entries once, at the first",
       'a',
       "1 X 1 x\r\n1 Y 1 x\r\n1 X 1 x\r\n",
       {0, 1, 2},
       EFI_SUCCESS,
       false,
       {0, 2, 1},
       EFI_SUCCESS},
      {"a duplicate name in type f is still written once",
       'f',
       "1 X 1 x\r\n1 Y 1 x\r\n1 X 1 x\r\n",
       {},
       EFI_SUCCESS,
       false,
       {0, 2, 1},
       EFI_SUCCESS},
      {"names are compared whole",
       'f',
       "1 AB 1 x\r\n1 A 1 x\r\n",
       {},
       EFI_SUCCESS,
       false,
       {0, 1},
       EFI_SUCCESS},
  };
}

TEST_F(WritePlanTest, RegionsAndOrderPerType) {
  for (const PlanCase &c : PlanCases()) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> image = sim::BuildPfatImageFromText('f', "", c.lines, {});
    PfatRegionTable table;
    ASSERT_EQ(ParsePfatHeader(ViewOf(image), &table, nullptr), EFI_SUCCESS);
    PfatFlashOrder order = {};
    order.Count = c.positions.size();
    std::copy(c.positions.begin(), c.positions.end(), order.Positions);
    PfatWritePlan plan;
    // The order's status travels beside the order, so the planner can fall back to flag 1 regions
    // and still report why the order was not usable.
    PlanPfatWrites(table, c.type, &order, c.order_status, c.top_swap, &plan);
    EXPECT_EQ(std::vector<UINT8>(plan.Entries, plan.Entries + plan.Count), c.entries);
    EXPECT_EQ(plan.Result, c.result);
    // A failed EXPECT above does not leave the loop, so the names are released before the next
    // case parses into a new table.
    EmptyPfatRegionTable(&table);
  }
}

// 256 pairs hold positions 0 to 255; the walk must reach the last one and stop.
TEST_F(WritePlanTest, AFullOrderOf256PairsEnds) {
  const std::vector<uint8_t> image = sim::BuildPfatImageFromText('f', "", RegionLines(2), {});
  PfatRegionTable table;
  ASSERT_EQ(ParsePfatHeader(ViewOf(image), &table, nullptr), EFI_SUCCESS);
  PfatFlashOrder order = {};
  // An eight-bit position counter would wrap from 255 to 0 and never reach this count, so the walk
  // would not end.
  order.Count = 256;
  // The two region lines get the last two positions and the other 254 pairs share position 200.
  // Those pairs have no region line and add nothing to the plan. Region 1 at 254 comes before
  // region 0 at 255, hence {1, 0}.
  for (int i = 0; i < 256; ++i) order.Positions[i] = 200;
  order.Positions[0] = 255;
  order.Positions[1] = 254;
  PfatWritePlan plan;
  PlanPfatWrites(table, 'b', &order, EFI_SUCCESS, FALSE, &plan);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(std::vector<UINT8>(plan.Entries, plan.Entries + plan.Count), (std::vector<UINT8>{1, 0}));
  EmptyPfatRegionTable(&table);
}

}  // namespace
