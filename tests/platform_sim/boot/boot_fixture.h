// A fresh simulated machine per test, with the boot services table at hand; a test fails when
// the core logged misuse it did not expect.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform_sim/platform.h"

namespace sim::test {

class BootTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (expectMisuse_) return;
    EXPECT_TRUE(platform.Misuse().Empty()) << platform.Misuse().Text();
  }
  // The test provokes misuse on purpose and checks the log itself.
  void ExpectMisuse() { expectMisuse_ = true; }

  EFI_HANDLE NewHandle(const EFI_GUID &protocol, void *interface = nullptr) {
    EFI_HANDLE handle = nullptr;
    EXPECT_EQ(bs->InstallProtocolInterface(&handle, &protocol, EFI_NATIVE_INTERFACE, interface), EFI_SUCCESS);
    return handle;
  }

  Platform platform;
  EFI_BOOT_SERVICES *bs = platform.BootServices();
  EFI_SYSTEM_TABLE *st = platform.SystemTable();

 private:
  bool expectMisuse_ = false;
};

// GUIDs private to the tests.
inline constexpr EFI_GUID kProtocolA = FW_GUID(0xA0000001, 0x1111, 0x2222, 1, 2, 3, 4, 5, 6, 7, 8);
inline constexpr EFI_GUID kProtocolB = FW_GUID(0xB0000002, 0x1111, 0x2222, 1, 2, 3, 4, 5, 6, 7, 8);
inline constexpr EFI_GUID kGroupX = FW_GUID(0xC0000003, 0x1111, 0x2222, 1, 2, 3, 4, 5, 6, 7, 8);

}  // namespace sim::test
