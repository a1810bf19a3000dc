// Step 34 on a prepared machine: "BootState" created once, the platform's boot-state service
// called at TPL_CALLBACK.
#include "boot_manager/platform/boot_records/boot_record_variables.h"
#include "tests/boot_manager/platform/boot_records/boot_records_fixture.h"

namespace {

TEST_F(BootRecordsTest, BootStateIsCreatedWhenMissing) {
  ASSERT_EQ(services.InstallBootStateService(), EFI_SUCCESS);
  RunStep(34);
  EXPECT_EQ(GetVariableBytes(u"BootState", boot_records_test::kBootStateGuid), (Bytes{0}));
  EXPECT_EQ(VariableAttributes(u"BootState", boot_records_test::kBootStateGuid), 3u);
  EXPECT_EQ(services.BootStateCalls(), std::vector<EFI_TPL>{TPL_CALLBACK});
  EXPECT_EQ(platform.Events().CurrentTpl(), TPL_APPLICATION);
}

TEST_F(BootRecordsTest, AnExistingBootStateIsLeftAlone) {
  PutVariable(u"BootState", boot_records_test::kBootStateGuid, 7, {0x5A, 0x5B});
  TakeWrites();
  RunStep(34);
  EXPECT_EQ(TakeWrites(), std::vector<std::string>{});
  EXPECT_EQ(GetVariableBytes(u"BootState", boot_records_test::kBootStateGuid), (Bytes{0x5A, 0x5B}));
  EXPECT_TRUE(services.BootStateCalls().empty());  // no service on this machine
}

}  // namespace
