// The driver's strings from its own package, in the platform's language, and the fixed texts
// when they cannot be fetched.
#include "boot_manager/core/boot_devices/string_lookup.h"

#include <gtest/gtest.h>

#include "boot_manager/core/boot_devices/hii_string_ids.h"
#include "tests/boot_manager/core/boot_devices/boot_device_fixture.h"

namespace {

constexpr UINT32 kVolatile = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

class StringLookupTest : public BootDeviceTest {
 protected:
  std::u16string Lookup(EFI_STRING_ID id, EFI_STATUS *status = nullptr, UINTN capacity = 200) {
    std::vector<CHAR16> buffer(capacity / 2 + 1, u'?');
    UINTN size = capacity;
    const EFI_STATUS s = LookUpString(id, &size, buffer.data());
    if (status != nullptr) *status = s;
    if (EFI_ERROR(s)) return u"";
    EXPECT_EQ(size, (std::u16string(buffer.data()).size() + 1) * 2);
    return buffer.data();
  }
};

TEST_F(StringLookupTest, StepFortyFourRegistersThePackageOnceWithoutADriverHandle) {
  RunStep(44);
  RunStep(44);
  ASSERT_EQ(hii->Registrations().size(), 1u);
  const auto &list = *hii->Registrations()[0];
  EXPECT_EQ(list.driverHandle, nullptr);
  EXPECT_EQ(std::memcmp(list.contents.guid, &BootManagerStringPackageListGuid, 16), 0);
  ASSERT_EQ(list.contents.stringPackages.size(), 1u);
  EXPECT_EQ(list.contents.stringPackages[0].language, "en-US");
  EXPECT_EQ(list.contents.stringPackages[0].strings.size(), kBootManagerStringCount);
  EXPECT_EQ(Lookup(STR_UEFI_PREFIX), u"UEFI: ");
  EXPECT_EQ(Lookup(STR_PXE), u"PXE ");
}

TEST_F(StringLookupTest, APlatformLanguageWithoutTerminatorIsReadWithinItsSize) {
  RunStep(44);
  // Written by an OS without terminator: "en" is compared to its end, which lies at the end
  // of the variable's bytes.
  for (std::vector<UINT8> value :
       {std::vector<UINT8>{'e', 'n'}, std::vector<UINT8>{'e', 'n', '-', 'G', 'B'}}) {
    ASSERT_EQ(
        SetVariable(u"PlatformLang", EFI_GLOBAL_VARIABLE_GUID, kVolatile | EFI_VARIABLE_NON_VOLATILE, value),
        EFI_SUCCESS);
    EXPECT_EQ(Lookup(STR_PARTITION), u"Partition");
  }
  ASSERT_EQ(SetVariable(u"PlatformLang", EFI_GLOBAL_VARIABLE_GUID, kVolatile | EFI_VARIABLE_NON_VOLATILE,
                        {'f', 'r', '-', 'F', 'R', 0}),
            EFI_SUCCESS);
  EXPECT_EQ(Lookup(STR_PARTITION), u"Partition");  // the package's only language
}

TEST_F(StringLookupTest, TooSmallABufferReportsTheSizeNeeded) {
  RunStep(44);
  EFI_STATUS status = EFI_SUCCESS;
  std::vector<CHAR16> buffer(4);
  UINTN size = 8;
  status = LookUpString(STR_UNKNOWN_DEVICE, &size, buffer.data());
  EXPECT_EQ(status, EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, sizeof(u"Unknown Device"));
  EXPECT_EQ(Lookup(99, &status), u"");
  EXPECT_EQ(status, EFI_NOT_FOUND);
}

TEST_F(StringLookupTest, BeforeRegistrationTheFallbacksStand) {
  CHAR16 text[16];
  EXPECT_EQ(StringOrFallback(STR_IPV4, kFallbackIpv4, text, 16), 4u);
  EXPECT_EQ(std::u16string(text), u"IP4 ");
  RunStep(44);
  EXPECT_EQ(StringOrFallback(STR_IPV4, kFallbackIpv4, text, 16), 5u);
  EXPECT_EQ(std::u16string(text), u"IPv4 ");
}

class NoHiiDatabaseTest : public BootDeviceTest {
 protected:
  bool WithHiiDatabase() const override { return false; }
};

TEST_F(NoHiiDatabaseTest, DescriptionsFallBackToTheFixedTexts) {
  RunStep(44);
  CHAR16 text[16];
  EXPECT_EQ(StringOrFallback(STR_UNKNOWN_DEVICE, kFallbackUnknownDevice, text, 16), 14u);
  EXPECT_EQ(std::u16string(text), u"Unknown Device");
  EXPECT_EQ(StringOrFallback(STR_IPV6, kFallbackIpv6, text, 16), 4u);
  EXPECT_EQ(std::u16string(text), u"IP6 ");
}

}  // namespace
