// Step 17 and the memory type information update it arms, on a prepared machine: the early
// phase's table in a HOB, the core's pages in use, the platform's reset setting, and the two
// moments the update runs (the update signal, legacy boot).
#include "boot_manager/core/memory_and_capsules/memory_type_update.h"

#include <cstring>
#include <optional>

#include "boot_manager/core/boot_manager_guids.h"
#include "boot_manager/core/entry/bds_phase.h"
#include "boot_manager/core/entry/boot_manager_state.h"
#include "boot_manager/core/memory_and_capsules/legacy_reset_request.h"
#include "firmware_support/tables.h"
#include "firmware_support/uefi/memory_type_information.h"
#include "platform_sim/dxe/gcd_memory_map.h"
#include "platform_sim/dxe/hob_builder.h"
#include "platform_sim/dxe/memory_type_information.h"
#include "platform_sim/measured_boot/measured_boot.h"
#include "platform_sim/variables/runtime_services.h"
#include "platform_sim/variables/variable_store.h"
#include "tests/boot_manager/step_fixture.h"

namespace {

using sim::MemoryTypePages;

constexpr UINTN kArmMemoryTypeUpdateStep = 17;
constexpr const char16_t *kPrevious = u"PreviousMemoryTypeInformation";
constexpr const char16_t *kNext = u"MemoryTypeInformation";
// The platform's reset-on-memory-type-change setting.
constexpr UINTN kResetSettingToken = 595;

class MemoryTypeUpdateTest : public BootStepTest {
 protected:
  struct Machine {
    std::vector<MemoryTypePages> reserved;  // the HOB's table
    std::optional<std::vector<MemoryTypePages>> inUse = std::vector<MemoryTypePages>{};
    bool resetSetting = true;  // PCD token 595
  };

  void Prepare(const Machine &m) {
    sim::AddMemoryTypeInformationHob(platform.Hobs(), m.reserved);
    PublishHobs();
    if (m.inUse) ASSERT_EQ(usage.Publish(*m.inUse), EFI_SUCCESS);
    ASSERT_EQ(pcd.InstallPcd({{kResetSettingToken, m.resetSetting}}), EFI_SUCCESS);
  }
  void PublishHobs() { ASSERT_EQ(platform.PublishHobList(), EFI_SUCCESS); }

  // Each returns whether the machine was reset.
  bool SignalUpdate() {
    return ResetDuring([&] { ASSERT_EQ(sim::SignalMemoryTypeUpdate(platform), EFI_SUCCESS); });
  }
  bool LegacyBoot() {
    return ResetDuring([&] { sim::SignalLegacyBoot(platform); });
  }
  template <typename F>
  bool ResetDuring(F action) {
    const size_t before = platform.Runtime().ResetLog().size();
    try {
      action();
    } catch (const sim::PlatformReset &reset) {
      EXPECT_EQ(reset.record().type, EfiResetCold);
      EXPECT_EQ(reset.record().status, EFI_SUCCESS);
      EXPECT_TRUE(reset.record().data.empty());
    }
    return platform.Runtime().ResetLog().size() != before;
  }

  // A stored table as records, with its attributes; nullopt when the variable is missing.
  std::optional<std::vector<MemoryTypePages>> Stored(
      const char16_t *name, const EFI_GUID &guid = EFI_MEMORY_TYPE_INFORMATION_GUID) {
    const sim::Variable *v = platform.Variables().Find(name, guid);
    if (v == nullptr) return std::nullopt;
    EXPECT_EQ(v->attributes, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS)
        << "attributes of " << ToUtf8(name);
    std::vector<MemoryTypePages> records;
    for (size_t at = 0; at + 8 <= v->data.size(); at += 8) {
      MemoryTypePages r;
      std::memcpy(&r.type, v->data.data() + at, 4);
      std::memcpy(&r.pages, v->data.data() + at + 4, 4);
      records.push_back(r);
    }
    return records;
  }
  static std::string ToUtf8(const char16_t *name) {
    return std::string(name, name + std::char_traits<char16_t>::length(name));
  }

  // The first record of a stored table.
  std::optional<MemoryTypePages> FirstStored(const char16_t *name) {
    const auto records = Stored(name);
    if (!records || records->empty()) return std::nullopt;
    return records->front();
  }

  void StorePrevious(const std::vector<MemoryTypePages> &records, UINT32 attributes = 3) {
    ASSERT_EQ(platform.Variables().Load({kPrevious, EFI_MEMORY_TYPE_INFORMATION_GUID, attributes,
                                         sim::MemoryTypeTableBytes(records)}),
              EFI_SUCCESS);
  }

  size_t WritesOf(const char16_t *name) {
    size_t writes = 0;
    for (const sim::VariableChange &change : platform.Variables().Journal()) writes += change.name == name;
    return writes;
  }

  sim::MemoryTypeUsageTable usage{platform};
  sim::MeasuredBoot pcd{platform};
};

}  // namespace

namespace sim {
void PrintTo(const MemoryTypePages &r, std::ostream *os) {
  *os << "{" << r.type << ", 0x" << std::hex << r.pages << std::dec << "}";
}
}  // namespace sim

namespace {

// What a first boot does at the update signal, for the bucket that grew.
struct FirstBootCase {
  const char *name;
  UINT32 grownType;
  bool resetSetting;
  bool expectReset;
};

void PrintTo(const FirstBootCase &c, std::ostream *os) {
  *os << c.name;
}

class FirstBootTest : public MemoryTypeUpdateTest, public ::testing::WithParamInterface<FirstBootCase> {};

TEST_P(FirstBootTest, RestartsOnlyForAMovedFixedAddressBucketWhenTheSettingAllowsIt) {
  const FirstBootCase &c = GetParam();
  Prepare({{{c.grownType, 0x100}, {EfiLoaderCode, 0x40}},
           {{{c.grownType, 0x200}, {EfiLoaderCode, 0x20}}},
           c.resetSetting});
  RunStep(kArmMemoryTypeUpdateStep);

  EXPECT_EQ(SignalUpdate(), c.expectReset);
  // Both tables are stored either way: the restart is for them to take effect.
  const std::vector<MemoryTypePages> hobTable = {
      {c.grownType, 0x100}, {EfiLoaderCode, 0x40}, {kMemoryTypeInformationEnd, 0}};
  EXPECT_EQ(Stored(kPrevious), hobTable);
  const std::vector<MemoryTypePages> next = {
      {c.grownType, 0x280}, {EfiLoaderCode, 0x40}, {kMemoryTypeInformationEnd, 0}};
  EXPECT_EQ(Stored(kNext), next);
}

INSTANTIATE_TEST_SUITE_P(
    Buckets, FirstBootTest,
    ::testing::Values(FirstBootCase{"RuntimeCode", EfiRuntimeServicesCode, true, true},
                      FirstBootCase{"RuntimeData", EfiRuntimeServicesData, true, true},
                      FirstBootCase{"Reserved", EfiReservedMemoryType, true, true},
                      FirstBootCase{"AcpiReclaim", EfiACPIReclaimMemory, true, true},
                      FirstBootCase{"AcpiNvs", EfiACPIMemoryNVS, true, true},
                      FirstBootCase{"LoaderData", EfiLoaderData, true, false},
                      FirstBootCase{"BootServicesCode", EfiBootServicesCode, true, false},
                      FirstBootCase{"RuntimeCodeWithoutTheSetting", EfiRuntimeServicesCode, false, false}),
    [](const ::testing::TestParamInfo<FirstBootCase> &info) { return std::string(info.param.name); });

// Boot-services data is measured from the memory map, above what was in use at the driver's entry.
TEST_F(MemoryTypeUpdateTest, GrownBootServicesDataOnAFirstBootIsStoredWithoutARestart) {
  Prepare({{{EfiBootServicesData, 0x100}}});
  const UINT64 platformUse = platform.Memory().PagesInUse(EfiBootServicesData);
  platform.Memory().SetPlatformUse(EfiBootServicesData, platformUse + 0x1234);
  RunStep(kArmMemoryTypeUpdateStep);

  EXPECT_FALSE(SignalUpdate());
  const auto next = Stored(kNext);
  ASSERT_TRUE(next.has_value());
  ASSERT_EQ(next->size(), 2u);
  EXPECT_EQ((*next)[0].type, EfiBootServicesData);
  EXPECT_EQ((*next)[0].pages % 0x100, 0u) << "whole MiB";
  EXPECT_GE((*next)[0].pages, 0x1300u);
  EXPECT_LE((*next)[0].pages, 0x1400u);
}

TEST_F(MemoryTypeUpdateTest, AGrownBucketOnALaterBootIsStoredWithoutARestart) {
  StorePrevious({{EfiRuntimeServicesCode, 0x100}});
  Prepare({{{EfiRuntimeServicesCode, 0x100}}, {{{EfiRuntimeServicesCode, 0x200}}}});
  RunStep(kArmMemoryTypeUpdateStep);

  EXPECT_FALSE(SignalUpdate());
  EXPECT_EQ(FirstStored(kNext), (MemoryTypePages{EfiRuntimeServicesCode, 0x280}));
}

// A store that refuses one of the two tables must not turn every boot into a restart: without
// "PreviousMemoryTypeInformation" each boot is a first boot again, and without the new table the
// restart brings back the old sizes.
class RefusedTableTest : public MemoryTypeUpdateTest,
                         public ::testing::WithParamInterface<const char16_t *> {};

TEST_P(RefusedTableTest, NoRestartUnlessBothTablesWereStored) {
  platform.Variables().Lock(GetParam(), EFI_MEMORY_TYPE_INFORMATION_GUID);
  Prepare({{{EfiRuntimeServicesCode, 0x100}}, {{{EfiRuntimeServicesCode, 0x200}}}});
  RunStep(kArmMemoryTypeUpdateStep);
  EXPECT_FALSE(SignalUpdate());
  EXPECT_FALSE(Stored(GetParam()).has_value());
  EXPECT_TRUE(gMemoryTypeUpdate.MemoryTypeUpdated) << "the update ran to its end";
  EXPECT_FALSE(LegacyBoot()) << "and is not tried again at legacy boot";
}

INSTANTIATE_TEST_SUITE_P(Tables, RefusedTableTest, ::testing::Values(kPrevious, kNext),
                         [](const ::testing::TestParamInfo<const char16_t *> &info) {
                           return info.param == kPrevious ? std::string("Previous") : std::string("Next");
                         });

// A legacy component's reset request is for the legacy boot: the update signal of a UEFI boot
// leaves the machine running, the legacy boot then restarts it although no bucket changed.
TEST_F(MemoryTypeUpdateTest, LegacyResetRequestResetsAtLegacyBootOnly) {
  StorePrevious({{EfiRuntimeServicesCode, 0x100}});
  Prepare({{{EfiRuntimeServicesCode, 0x100}}, {{{EfiRuntimeServicesCode, 0x10}}}});
  RunStep(kArmMemoryTypeUpdateStep);
  auto *request = Locate<LegacyResetRequestProtocol>(LegacyResetRequestProtocolGuid);
  ASSERT_NE(request, nullptr);
  ASSERT_EQ(request->RequestLegacyReset(), EFI_SUCCESS);

  EXPECT_FALSE(SignalUpdate());
  EXPECT_FALSE(Stored(kNext).has_value()) << "no bucket changed";
  EXPECT_TRUE(LegacyBoot());
}

TEST_F(MemoryTypeUpdateTest, LegacyBootWithoutARequestOrAChangeDoesNotReset) {
  StorePrevious({{EfiRuntimeServicesCode, 0x100}});
  Prepare({{{EfiRuntimeServicesCode, 0x100}}, {{{EfiRuntimeServicesCode, 0x10}}}});
  RunStep(kArmMemoryTypeUpdateStep);
  EXPECT_FALSE(LegacyBoot());
  EXPECT_EQ(WritesOf(kPrevious), 1u);
}

// The update runs to its end once, at whichever moment comes first; each event runs once.
TEST_F(MemoryTypeUpdateTest, RunsOnceAtTheFirstOfTheTwoMoments) {
  Prepare({{{EfiLoaderData, 0x10}}, {{{EfiLoaderData, 0x100}}}});
  RunStep(kArmMemoryTypeUpdateStep);
  const size_t eventsArmed = platform.Events().OpenEventCount();

  EXPECT_FALSE(LegacyBoot());
  EXPECT_EQ(WritesOf(kPrevious), 1u);
  EXPECT_EQ(WritesOf(kNext), 1u);
  EXPECT_EQ(platform.Events().OpenEventCount(), eventsArmed - 1) << "the legacy-boot event closed itself";

  EXPECT_FALSE(LegacyBoot());
  EXPECT_FALSE(SignalUpdate());
  EXPECT_FALSE(SignalUpdate());
  EXPECT_EQ(WritesOf(kPrevious), 1u);
  EXPECT_EQ(WritesOf(kNext), 1u);
  EXPECT_EQ(platform.Events().OpenEventCount(), eventsArmed - 2);
}

// Without the core's table nothing can be sized: the previous table is stored, the update stays
// open, and the next moment tries again.
TEST_F(MemoryTypeUpdateTest, WithoutThePagesInUseTheUpdateStaysOpen) {
  Prepare({{{EfiLoaderData, 0x10}}, std::nullopt});
  RunStep(kArmMemoryTypeUpdateStep);
  EXPECT_FALSE(SignalUpdate());
  EXPECT_TRUE(Stored(kPrevious).has_value());
  EXPECT_FALSE(Stored(kNext).has_value());
  EXPECT_FALSE(gMemoryTypeUpdate.MemoryTypeUpdated);

  ASSERT_EQ(usage.Publish({{EfiLoaderData, 0x100}}), EFI_SUCCESS);
  EXPECT_FALSE(LegacyBoot());
  EXPECT_EQ(FirstStored(kNext), (MemoryTypePages{EfiLoaderData, 0x140}));
}

TEST_F(MemoryTypeUpdateTest, WithoutTheHobNothingIsWritten) {
  PublishHobs();
  ASSERT_EQ(usage.Publish({{EfiLoaderData, 0x100}}), EFI_SUCCESS);
  RunStep(kArmMemoryTypeUpdateStep);
  EXPECT_FALSE(SignalUpdate());
  EXPECT_EQ(WritesOf(kPrevious), 0u);
}

// Resume from S4, a flash update and recovery keep this boot's sizes: nothing is armed.
TEST_F(MemoryTypeUpdateTest, NotArmedInS4ResumeFlashUpdateOrRecovery) {
  Prepare({{{EfiRuntimeServicesCode, 0x100}}, {{{EfiRuntimeServicesCode, 0x200}}}});
  for (UINT32 mode : {BOOT_ON_S4_RESUME, BOOT_ON_FLASH_UPDATE, BOOT_IN_RECOVERY_MODE}) {
    gBootManager.BootMode = mode;
    const size_t events = platform.Events().OpenEventCount();
    RunStep(kArmMemoryTypeUpdateStep);
    EXPECT_EQ(platform.Events().OpenEventCount(), events) << "boot mode " << mode;
  }
  EXPECT_FALSE(SignalUpdate());
  EXPECT_FALSE(LegacyBoot());
  EXPECT_EQ(WritesOf(kPrevious), 0u);

  gBootManager.BootMode = BOOT_ASSUMING_NO_CONFIGURATION_CHANGES;
  RunStep(kArmMemoryTypeUpdateStep);
  EXPECT_TRUE(SignalUpdate());
}

// The boot mode comes from the handoff HOB as the BDS phase read it.
TEST_F(MemoryTypeUpdateTest, BootModeOfTheHandoffHobDecides) {
  platform.Hobs().SetBootMode(BOOT_ON_S4_RESUME);
  Prepare({{{EfiRuntimeServicesCode, 0x100}}, {{{EfiRuntimeServicesCode, 0x200}}}});
  TakeBootMode();
  RunStep(kArmMemoryTypeUpdateStep);
  EXPECT_FALSE(SignalUpdate());
  EXPECT_FALSE(Stored(kPrevious).has_value());
}

// The platform moves the variables under its vendor GUID with a HOB of exactly that shape.
struct RedirectCase {
  const char *name;
  bool present;
  bool otherGuid;   // names another GUID than the memory-type GUID
  size_t padding;   // bytes after the GUID
  bool vendorGuid;  // the variables go under VendorGlobalGuid
};

void PrintTo(const RedirectCase &c, std::ostream *os) {
  *os << c.name;
}

class RedirectHobTest : public MemoryTypeUpdateTest, public ::testing::WithParamInterface<RedirectCase> {};

TEST_P(RedirectHobTest, VariablesMoveUnderTheVendorGuidOnlyForTheExactRedirectHob) {
  const RedirectCase &c = GetParam();
  EFI_GUID target = EFI_MEMORY_TYPE_INFORMATION_GUID;
  if (c.otherGuid) target.Data4[7] ^= 1;
  std::vector<uint8_t> data(sizeof target + c.padding, 0);
  std::memcpy(data.data(), &target, sizeof target);
  // An unrelated HOB of the vendor GUID first: only a HOB of the right shape counts.
  platform.Hobs().AddGuidHob(VendorGlobalGuid, std::vector<uint8_t>(8, 0));
  if (c.present) platform.Hobs().AddGuidHob(VendorGlobalGuid, data);
  Prepare({{{EfiLoaderData, 0x10}}, {{{EfiLoaderData, 0x100}}}});
  EXPECT_EQ(*MemoryTypeVariableGuid(), c.vendorGuid ? VendorGlobalGuid : EFI_MEMORY_TYPE_INFORMATION_GUID);
}

INSTANTIATE_TEST_SUITE_P(Hobs, RedirectHobTest,
                         ::testing::Values(RedirectCase{"None", false, false, 0, false},
                                           RedirectCase{"Exact", true, false, 0, true},
                                           RedirectCase{"OtherGuid", true, true, 0, false},
                                           RedirectCase{"Longer", true, false, 8, false}),
                         [](const ::testing::TestParamInfo<RedirectCase> &info) {
                           return std::string(info.param.name);
                         });

TEST_F(MemoryTypeUpdateTest, RedirectedVariablesAreWrittenUnderTheVendorGuid) {
  sim::AddMemoryTypeVariableGuidHob(platform.Hobs());
  Prepare({{{EfiLoaderData, 0x10}}, {{{EfiLoaderData, 0x100}}}});
  RunStep(kArmMemoryTypeUpdateStep);
  EXPECT_FALSE(SignalUpdate());
  EXPECT_FALSE(Stored(kPrevious).has_value());
  EXPECT_TRUE(Stored(kPrevious, VendorGlobalGuid).has_value());
  EXPECT_TRUE(Stored(kNext, VendorGlobalGuid).has_value());
}

// A variable left with other attributes refuses the write; it is deleted and written anew.
TEST_F(MemoryTypeUpdateTest, AVariableWithOtherAttributesIsReplaced) {
  StorePrevious({{EfiLoaderData, 0x99}},
                EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
  Prepare({{{EfiLoaderData, 0x10}}, {{{EfiLoaderData, 0x8}}}});
  RunStep(kArmMemoryTypeUpdateStep);
  EXPECT_FALSE(SignalUpdate());
  const std::vector<MemoryTypePages> hobTable = {{EfiLoaderData, 0x10}, {kMemoryTypeInformationEnd, 0}};
  EXPECT_EQ(Stored(kPrevious), hobTable);
}

// The limit is half the usable system memory of the GCD map, at most 2 GiB: on the simulated
// 8 GiB machine 0x80000 pages; with only the 2 GiB below 4 GiB counted, 0x3FFD0 pages. A bucket
// whose headroom would pass the limit gets its use without headroom.
struct LimitCase {
  const char *name;
  enum { kWholeMap, kNoMemoryAbove4GiB, kNonVolatileAbove4GiB, kNoDxeServices } gcd;
  UINT32 expectedNext;
};

void PrintTo(const LimitCase &c, std::ostream *os) {
  *os << c.name;
}

class MemoryTypeLimitTest : public MemoryTypeUpdateTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(MemoryTypeLimitTest, LimitComesFromTheUsableSystemMemoryOfTheGcdMap) {
  constexpr UINT64 kAbove4GiB = 0x100000000ULL, kHighLength = 0x180000000ULL;
  constexpr UINT64 kRam = EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB;
  switch (GetParam().gcd) {
    case LimitCase::kNoMemoryAbove4GiB:
      ASSERT_EQ(platform.Gcd().RemoveMemorySpace(kAbove4GiB, kHighLength), EFI_SUCCESS);
      break;
    case LimitCase::kNonVolatileAbove4GiB:
      ASSERT_EQ(platform.Gcd().SetMemorySpaceCapabilities(kAbove4GiB, kHighLength, kRam | EFI_MEMORY_NV),
                EFI_SUCCESS);
      break;
    default:
      break;
  }
  Prepare({{{EfiLoaderData, 0x100}}, {{{EfiLoaderData, 0x38000}}}});
  if (GetParam().gcd == LimitCase::kNoDxeServices)
    ASSERT_EQ(platform.InstallConfigurationTable(EFI_DXE_SERVICES_TABLE_GUID, nullptr), EFI_SUCCESS);
  RunStep(kArmMemoryTypeUpdateStep);
  EXPECT_FALSE(SignalUpdate());
  EXPECT_EQ(FirstStored(kNext), (MemoryTypePages{EfiLoaderData, GetParam().expectedNext}));
}

INSTANTIATE_TEST_SUITE_P(
    GcdMaps, MemoryTypeLimitTest,
    ::testing::Values(LimitCase{"WholeMap", LimitCase::kWholeMap, 0x46000},
                      LimitCase{"NoMemoryAbove4GiB", LimitCase::kNoMemoryAbove4GiB, 0x38000},
                      LimitCase{"NonVolatileAbove4GiB", LimitCase::kNonVolatileAbove4GiB, 0x38000},
                      LimitCase{"NoDxeServices", LimitCase::kNoDxeServices, 0x46000}),
    [](const ::testing::TestParamInfo<LimitCase> &info) { return std::string(info.param.name); });

// New sizes that add up to more than the limit are not written.
TEST_F(MemoryTypeUpdateTest, ATableAboveTheLimitIsNotWritten) {
  Prepare({{{EfiLoaderData, 0x100}, {EfiLoaderCode, 0x30000}}, {{{EfiLoaderData, 0x50000}}}});
  RunStep(kArmMemoryTypeUpdateStep);
  EXPECT_FALSE(SignalUpdate());
  EXPECT_FALSE(Stored(kNext).has_value());
  EXPECT_TRUE(gMemoryTypeUpdate.MemoryTypeUpdated);
}

// Type 15 ends the table, whatever the HOB holds after it.
TEST_F(MemoryTypeUpdateTest, TheTableEndsAtItsTypeFifteenRecord) {
  const EFI_MEMORY_TYPE_INFORMATION records[] = {
      {EfiRuntimeServicesData, 0x100}, {15, 0}, {EfiRuntimeServicesCode, 0x100}, {16, 0}};
  std::vector<uint8_t> bytes(sizeof records);
  std::memcpy(bytes.data(), records, sizeof records);
  platform.Hobs().AddGuidHob(EFI_MEMORY_TYPE_INFORMATION_GUID, bytes);
  PublishHobs();
  ASSERT_EQ(usage.Publish({{EfiRuntimeServicesData, 0x80}, {EfiRuntimeServicesCode, 0x200}}), EFI_SUCCESS);
  ASSERT_EQ(pcd.InstallPcd({{kResetSettingToken, true}}), EFI_SUCCESS);
  RunStep(kArmMemoryTypeUpdateStep);
  EXPECT_FALSE(SignalUpdate());
  ASSERT_TRUE(Stored(kPrevious).has_value());
  EXPECT_EQ(Stored(kPrevious)->size(), 4u) << "the HOB's data is stored as it is";
  EXPECT_FALSE(Stored(kNext).has_value()) << "the record after the end is no bucket";
}

// The working entries end where the HOB ends, even when its table has no terminator: the HOB
// after it is neither read as more records nor overwritten.
TEST_F(MemoryTypeUpdateTest, WorkingEntriesEndWithTheHob) {
  std::vector<uint8_t> unterminated(16);
  const EFI_MEMORY_TYPE_INFORMATION records[2] = {{EfiRuntimeServicesData, 0x100},
                                                  {EfiRuntimeServicesCode, 0x100}};
  std::memcpy(unterminated.data(), records, sizeof records);
  platform.Hobs().AddGuidHob(EFI_MEMORY_TYPE_INFORMATION_GUID, unterminated);
  // Read as records, this HOB's name would be an ACPI-reclaim bucket of 0 pages.
  const EFI_GUID next = FW_GUID(EfiACPIReclaimMemory, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8);
  platform.Hobs().AddGuidHob(next, std::vector<uint8_t>(8, 0));
  PublishHobs();
  ASSERT_EQ(
      usage.Publish(
          {{EfiRuntimeServicesData, 0x80}, {EfiRuntimeServicesCode, 0x80}, {EfiACPIReclaimMemory, 0x100}}),
      EFI_SUCCESS);
  ASSERT_EQ(pcd.InstallPcd({{kResetSettingToken, true}}), EFI_SUCCESS);
  RunStep(kArmMemoryTypeUpdateStep);

  EXPECT_FALSE(SignalUpdate());
  const auto previous = Stored(kPrevious);
  ASSERT_TRUE(previous.has_value());
  EXPECT_EQ(previous->size(), 2u);
  EXPECT_FALSE(Stored(kNext).has_value()) << "neither bucket of the HOB changed";
  const auto *hob = FindNextGuidHob(&next, platform.Hobs().List());
  ASSERT_NE(hob, nullptr);
  EXPECT_EQ(hob->Name, next);
}

}  // namespace
