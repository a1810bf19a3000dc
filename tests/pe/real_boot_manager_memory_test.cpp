// The shipped boot manager's memory type information update and capsule processing inside the
// simulated platform: a first boot whose runtime-code bucket grew, and two capsules, one asking
// for a system-table entry. The real binary and the host module of the same driver must store the
// same tables, publish the same capsule table, ask the capsule service the same way and reset the
// machine the same way.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "firmware_support/uefi/memory_type_information.h"
#include "firmware_support/uefi/protocols/bds_arch.h"
#include "platform_sim/boot/image_format.h"
#include "platform_sim/dxe/capsules.h"
#include "platform_sim/dxe/hob_builder.h"
#include "platform_sim/dxe/memory_type_information.h"
#include "platform_sim/measured_boot/measured_boot.h"
#include "platform_sim/pe/pe_image_format.h"
#include "platform_sim/platform.h"
#include "platform_sim/trap/image_guard.h"
#include "platform_sim/variables/runtime_services.h"
#include "platform_sim/variables/variable_store.h"
#include "tests/pe/pe_test_files.h"

namespace sim {
namespace {

constexpr EFI_GUID kCapsuleGuid =
    FW_GUID(0x6DCBD5ED, 0xE82D, 0x4C44, 0xBD, 0xA1, 0x71, 0x94, 0x19, 0x9A, 0xD9, 0x2A);
constexpr UINTN kResetOnMemoryTypeChangeToken = 595;

enum class DriverBuild { RealBinary, HostModule };

// GoogleTest finds this overload by argument-dependent lookup and uses it to show the parameter in
// failure messages.
void PrintTo(DriverBuild build, std::ostream *os) {
  *os << (build == DriverBuild::RealBinary ? "RealBinary" : "HostModule");
}

// Copies of what one boot left behind, because the platform is destroyed when Boot returns. The
// defaults differ from the expected results, so a step that never happened fails the test.
struct Outcome {
  bool skipped = false;
  std::string skipReason;
  std::vector<uint8_t> previous;  // "PreviousMemoryTypeInformation"
  std::vector<uint8_t> next;      // "MemoryTypeInformation"
  UINT32 attributes = 0;          // of "MemoryTypeInformation"
  size_t capsuleTableEntries = 0;
  bool capsuleTableNamesTheCapsule = false;
  bool otherCapsuleHasNoTable = false;
  std::vector<UINTN> serviceCalls;
  std::vector<EFI_RESET_TYPE> resets;
};

// An empty image is the only sign that the build lacks this driver; BootManagerImage has then
// filled in the reason.
std::vector<UINT8> DriverImage(DriverBuild build, Outcome *out) {
  std::vector<UINT8> image = test::BootManagerImage(build == DriverBuild::RealBinary, &out->skipReason);
  out->skipped = image.empty();
  return image;
}

// Returns void because the ASSERT macros leave the function with a plain return. Results therefore
// travel through out, and the caller has to check for fatal failures before using them.
void Boot(DriverBuild build, Outcome *out) {
  const std::vector<UINT8> image = DriverImage(build, out);
  if (out->skipped) return;

  Platform platform;
  AddPeImageFormat(platform);
  // The HOB for the memory types and both capsules go into the list before PublishHobList. This
  // table is the previous one: 0x100 pages of runtime code and 0x40 of loader data.
  AddMemoryTypeInformationHob(platform.Hobs(), {{EfiRuntimeServicesCode, 0x100}, {EfiLoaderData, 0x40}});
  CapsuleSet capsules(platform);
  // The pointer is kept so that the published table can later be checked for this very capsule.
  const EFI_CAPSULE_HEADER *populating = capsules.Add(
      platform.Hobs(), kCapsuleGuid, CAPSULE_FLAGS_POPULATE_SYSTEM_TABLE, std::vector<uint8_t>{7, 7});
  const EFI_GUID otherGuid =
      FW_GUID(0x11111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55);
  // Without the populate flag this capsule must not get a configuration table, which is the
  // counter-check to the first one.
  capsules.Add(platform.Hobs(), otherGuid, CAPSULE_FLAGS_PERSIST_ACROSS_RESET);
  ASSERT_EQ(platform.PublishHobList(), EFI_SUCCESS);
  MemoryTypeUsageTable usage(platform);
  // Usage in this boot: runtime code outgrew its bucket (0x200 against 0x100), while loader data
  // stayed below it (0x10 against 0x40). One entry therefore has to grow and the other has to
  // stay.
  ASSERT_EQ(usage.Publish({{EfiRuntimeServicesCode, 0x200}, {EfiLoaderData, 0x10}}), EFI_SUCCESS);
  MeasuredBoot pcd(platform);
  ASSERT_EQ(pcd.InstallPcd({{kResetOnMemoryTypeChangeToken, true}}), EFI_SUCCESS);
  ASSERT_EQ(capsules.InstallService(), EFI_SUCCESS);

  EFI_BOOT_SERVICES *bs = platform.BootServices();
  EFI_HANDLE driver = nullptr;
  ASSERT_EQ(bs->LoadImage(FALSE, platform.CoreImageHandle(), nullptr, const_cast<UINT8 *>(image.data()),
                          image.size(), &driver),
            EFI_SUCCESS);
  ASSERT_EQ(bs->StartImage(driver, nullptr, nullptr), EFI_SUCCESS);
  EFI_BDS_ARCH_PROTOCOL *bds = nullptr;
  // The protocol can be located only after StartImage, since the driver's entry point is what
  // installs it.
  ASSERT_EQ(bs->LocateProtocol(&EFI_BDS_ARCH_PROTOCOL_GUID, nullptr, reinterpret_cast<void **>(&bds)),
            EFI_SUCCESS);
  RunImageCode([&] { bds->Entry(bds); });

  // The platform says the memory in use may now be measured.
  try {
    // A reset leaves this call as a PlatformReset exception, caught so that the variables and logs
    // can still be read. The ASSERT returns from the lambda alone; Boot carries on, and the test
    // sees the failure through ASSERT_NO_FATAL_FAILURE.
    RunImageCode([&] { ASSERT_EQ(SignalMemoryTypeUpdate(platform), EFI_SUCCESS); });
  } catch (const PlatformReset &) {
  }

  const auto *previous =
      platform.Variables().Find(u"PreviousMemoryTypeInformation", EFI_MEMORY_TYPE_INFORMATION_GUID);
  const auto *next = platform.Variables().Find(u"MemoryTypeInformation", EFI_MEMORY_TYPE_INFORMATION_GUID);
  if (previous != nullptr) out->previous = previous->data;
  // The comma keeps both assignments under the one if. A variable that was never stored leaves the
  // vector empty and the attributes 0.
  if (next != nullptr) out->next = next->data, out->attributes = next->attributes;
  const auto table = capsules.PublishedTable(kCapsuleGuid);
  if (table) {
    out->capsuleTableEntries = table->size();
    // Compares addresses, so an equal copy of the capsule would not pass; the emptiness check has
    // to come before the first entry is read.
    out->capsuleTableNamesTheCapsule = !table->empty() && (*table)[0] == populating;
  }
  out->otherCapsuleHasNoTable = !capsules.PublishedTable(otherGuid).has_value();
  out->serviceCalls = capsules.ServiceCalls();
  for (const ResetRecord &r : platform.Runtime().ResetLog()) out->resets.push_back(r.type);
}

class RealBootManagerMemoryTest : public ::testing::TestWithParam<DriverBuild> {};

TEST_P(RealBootManagerMemoryTest, FirstBootWithAGrownRuntimeBucketStoresBothTablesAndResets) {
  Outcome out;
  ASSERT_NO_FATAL_FAILURE(Boot(GetParam(), &out));
  if (out.skipped) GTEST_SKIP() << out.skipReason;
  EXPECT_EQ(out.previous, MemoryTypeTableBytes({{EfiRuntimeServicesCode, 0x100}, {EfiLoaderData, 0x40}}));
  // Runtime code becomes its usage plus a quarter: 0x200 + 0x80 = 0x280. Loader data used less
  // than its bucket, so it keeps 0x40 and does not shrink to 0x10.
  EXPECT_EQ(out.next, MemoryTypeTableBytes({{EfiRuntimeServicesCode, 0x280}, {EfiLoaderData, 0x40}}));
  EXPECT_EQ(out.attributes, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS);
  // Exactly one reset, and a cold one; a second entry in the log would fail too.
  EXPECT_EQ(out.resets, std::vector<EFI_RESET_TYPE>{EfiResetCold});
  EXPECT_EQ(out.capsuleTableEntries, 1u);
  EXPECT_TRUE(out.capsuleTableNamesTheCapsule);
  EXPECT_TRUE(out.otherCapsuleHasNoTable);
  // The braces make one element of value 0, not an empty vector, so exactly one service call is
  // expected.
  EXPECT_EQ(out.serviceCalls, std::vector<UINTN>{0});
}

INSTANTIATE_TEST_SUITE_P(Builds, RealBootManagerMemoryTest,
                         ::testing::Values(DriverBuild::RealBinary, DriverBuild::HostModule),
                         [](const ::testing::TestParamInfo<DriverBuild> &info) {
                           // The returned text becomes part of the test name, so it must be unique
                           // and hold no spaces or punctuation.
                           return info.param == DriverBuild::RealBinary ? "RealBinary" : "HostModule";
                         });

}  // namespace
}  // namespace sim
