#include "tests/boot_manager/step_fixture.h"

#include <algorithm>

#include "boot_manager/core/entry/bds_phase.h"
#include "boot_manager/step_table.h"

void BootStepTest::SetUp() {
  BootManagerTest::SetUp();
  BuildMachine();
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  PrepareBdsPhase();
  // Steps run here are called by the test, not from the driver's image: watch what they take.
  WatchPoolOfCallsFromTests();
}

void BootStepTest::RunStep(UINTN number) {
  RunSteps(number, number);
}

void BootStepTest::RunSteps(UINTN first, UINTN last) {
  ASSERT_TRUE(first >= 1 && first <= last && last <= kBdsStepCount) << first << ".." << last;
  BdsStep range[kBdsStepCount + 1] = {};
  std::copy(BdsStepTable + first - 1, BdsStepTable + last, range);
  RunBdsSteps(range);
}
