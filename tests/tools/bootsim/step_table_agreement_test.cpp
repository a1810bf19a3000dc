// bootsim names the steps by position because shipped images carry no names; this keeps its
// table in line with the boot manager's own step table.
#include <gtest/gtest.h>

#include "boot_manager/core/step_table.h"
#include "tools/bootsim/step_names.h"

namespace {

TEST(StepTableAgreement, EveryPositionHasTheBootManagersName) {
  ASSERT_EQ(bootsim::BootStepNames().size(), kBdsStepCount);
  for (UINTN i = 0; i < kBdsStepCount; ++i)
    EXPECT_EQ(bootsim::BootStepNames()[i], BdsStepNames[i]) << "step " << i + 1;
  EXPECT_EQ(BdsStepTable[kBdsStepCount], nullptr);
}

}  // namespace
