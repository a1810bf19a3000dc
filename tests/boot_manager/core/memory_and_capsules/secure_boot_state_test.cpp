/*
 * Drives IsSecureBootEnabled through the simulated variable services and checks both the value
 * rule and the caching. The first call reads the variable and stores the answer in
 * gSecureBootState, and later calls return the stored answer until ResetSecureBootState clears it.
 */
#include "boot_manager/core/memory_and_capsules/secure_boot_state.h"

#include "tests/boot_manager/boot_manager_fixture.h"

namespace {

constexpr UINT32 kBsRt = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

class SecureBootStateTest : public BootManagerTest {
 protected:
  void SetUp() override { ASSERT_EQ(StartDriver(), EFI_SUCCESS); }
};

TEST_F(SecureBootStateTest, OnOnlyWhenTheOneByteVariableReadsOne) {
  struct Case {
    const char *name;
    std::vector<UINT8> value;  // empty: no variable
    bool enabled;
  } const cases[] = {
      {"missing", {}, false},
      {"zero", {0}, false},
      {"one", {1}, true},
      {"two", {2}, false},
      {"two bytes cannot be read into one", {1, 0}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Without this reset, each row would get the false that the "missing" row left in the cache.
    ResetSecureBootState();
    if (!c.value.empty())
      ASSERT_EQ(SetVariable(u"SecureBoot", EFI_GLOBAL_VARIABLE_GUID, kBsRt, c.value), EFI_SUCCESS);
    EXPECT_EQ(IsSecureBootEnabled() != FALSE, c.enabled);
    // Writing empty data deletes the variable, so the next row starts with none.
    if (!c.value.empty())
      ASSERT_EQ(SetVariable(u"SecureBoot", EFI_GLOBAL_VARIABLE_GUID, kBsRt, {}), EFI_SUCCESS);
  }
}

// The answer of the first call holds for the boot, a failed read included.
TEST_F(SecureBootStateTest, ReadOnceAndKept) {
  EXPECT_EQ(gSecureBootState.SecureBoot, kSecureBootNotRead) << "the driver's entry starts unread";
  EXPECT_FALSE(IsSecureBootEnabled());
  ASSERT_EQ(SetVariable(u"SecureBoot", EFI_GLOBAL_VARIABLE_GUID, kBsRt, {1}), EFI_SUCCESS);
  EXPECT_FALSE(IsSecureBootEnabled());
  EXPECT_EQ(gSecureBootState.SecureBoot, 0);
}

}  // namespace
