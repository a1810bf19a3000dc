// The per-step fixture itself: a range of steps runs in table order with a progress call before
// each, on a machine whose boot phase is prepared as Entry prepares it.
#include "tests/boot_manager/step_fixture.h"

#include <algorithm>

#include "boot_manager/core/boot_manager_protocols.h"
#include "boot_manager/core/entry/boot_manager_state.h"

namespace {

struct CountingProgress {
  StepProgressProtocol protocol;
  int calls;
};

void EFIAPI Count(StepProgressProtocol *This) {
  ++reinterpret_cast<CountingProgress *>(This)->calls;
}

struct StepRange {
  UINTN first;
  UINTN last;
};

void PrintTo(const StepRange &r, std::ostream *os) {
  *os << "Steps" << r.first << "To" << r.last;
}

class StepRangeTest : public BootStepTest, public ::testing::WithParamInterface<StepRange> {};

TEST_P(StepRangeTest, RunsEachStepOfTheRangeOnceAfterItsProgressCall) {
  CountingProgress progress{{Count}, 0};
  gBootManager.StepProgress = &progress.protocol;
  RunSteps(GetParam().first, GetParam().last);
  EXPECT_EQ(progress.calls, static_cast<int>(GetParam().last - GetParam().first + 1));
}

INSTANTIATE_TEST_SUITE_P(Ranges, StepRangeTest,
                         ::testing::Values(StepRange{1, 1}, StepRange{6, 10}, StepRange{44, 69},
                                           StepRange{1, 76}));

}  // namespace

namespace {

// The leak check sees the driver's own blocks: the firmware vendor text it keeps is one of them,
// so a block it forgets would be seen too.
TEST_F(BootStepTest, PoolOfTheDriverIsAttributedToItsImage) {
  const auto blocks = platform.Memory().PoolBlocksOf(driverImage);
  EXPECT_NE(std::find(blocks.begin(), blocks.end(), static_cast<const void *>(st->FirmwareVendor)),
            blocks.end());
  EXPECT_TRUE(LeakedPoolBlocks().empty());
}

}  // namespace
