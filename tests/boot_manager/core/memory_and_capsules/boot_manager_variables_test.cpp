/*
 * Checks the variables through which the boot manager tells the OS what it supports and which
 * option was booted. Values are compared as raw bytes, low byte first, since that is how the OS
 * reads them.
 */
#include "boot_manager/core/memory_and_capsules/boot_manager_variables.h"

#include "tests/boot_manager/step_fixture.h"

namespace {

// Starts only the driver; no boot step runs, so each test calls the publishing function itself.
class BootManagerVariablesTest : public BootManagerTest {
 protected:
  void SetUp() override { ASSERT_EQ(StartDriver(), EFI_SUCCESS); }
};

// What the OS reads of the boot manager's support, byte for byte, and that it is volatile.
TEST_F(BootManagerVariablesTest, CapabilitiesAreVolatileAndHoldTheSupportedBits) {
  PublishBootManagerCapabilities();
  struct Expected {
    const char16_t *name;
    std::vector<UINT8> bytes;
  } const expected[] = {
      {u"BootOptionSupport", {0x13, 0x03, 0x00, 0x00}},
      {u"OsIndicationsSupported", {0x1F, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Expected &e : expected) {
    UINT32 attributes = 0;
    std::vector<UINT8> data;
    ASSERT_EQ(GetVariable(e.name, EFI_GLOBAL_VARIABLE_GUID, &attributes, &data), EFI_SUCCESS);
    // Comparing the whole mask also proves that the non-volatile bit is absent.
    EXPECT_EQ(attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
    EXPECT_EQ(data, e.bytes);
  }
}

// Published before the platform's boot flow runs: the OS sees them from its loader on.
TEST_F(BootStepTest, CapabilitiesArePublishedWhenTheBootFlowIsEntered) {
  UINT32 attributes = 0;
  std::vector<UINT8> data;
  // Absent before the step, so it is step 75 that publishes them.
  ASSERT_EQ(GetVariable(u"BootOptionSupport", EFI_GLOBAL_VARIABLE_GUID, &attributes, &data), EFI_NOT_FOUND);
  RunStep(75);
  EXPECT_EQ(GetVariable(u"BootOptionSupport", EFI_GLOBAL_VARIABLE_GUID, &attributes, &data), EFI_SUCCESS);
  EXPECT_EQ(GetVariable(u"OsIndicationsSupported", EFI_GLOBAL_VARIABLE_GUID, &attributes, &data), EFI_SUCCESS);
}

TEST_F(BootManagerVariablesTest, BootCurrentHoldsTheOptionNumber) {
  // The two bytes differ, so a swapped order would show: 0x0A01 is stored as 01 0A.
  ASSERT_EQ(SetBootCurrent(0x0A01), EFI_SUCCESS);
  UINT32 attributes = 0;
  std::vector<UINT8> data;
  ASSERT_EQ(GetVariable(u"BootCurrent", EFI_GLOBAL_VARIABLE_GUID, &attributes, &data), EFI_SUCCESS);
  EXPECT_EQ(attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
  EXPECT_EQ(data, (std::vector<UINT8>{0x01, 0x0A}));
}

}  // namespace
