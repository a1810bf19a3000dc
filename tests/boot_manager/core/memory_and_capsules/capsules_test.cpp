// Step 72 on a prepared machine: the capsule HOBs of the early phase, the capsule-update
// variables, the platform's capsule service.
#include "boot_manager/core/memory_and_capsules/capsules.h"

#include "firmware_support/uefi/capsule.h"
#include "platform_sim/dxe/capsules.h"
#include "platform_sim/dxe/hob_builder.h"
#include "platform_sim/variables/variable_store.h"
#include "tests/boot_manager/step_fixture.h"

namespace {

constexpr UINTN kFinishCapsuleProcessingStep = 72;
constexpr EFI_GUID kGuidA =
    FW_GUID(0xA1A1A1A1, 0x1111, 0x4111, 0x81, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11);
constexpr EFI_GUID kGuidB =
    FW_GUID(0xB2B2B2B2, 0x2222, 0x4222, 0x82, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22);
constexpr UINT32 kPopulate = CAPSULE_FLAGS_POPULATE_SYSTEM_TABLE | CAPSULE_FLAGS_PERSIST_ACROSS_RESET;
constexpr UINT32 kNvBs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

class CapsuleStepTest : public BootStepTest {
 protected:
  void PublishHobs() { ASSERT_EQ(platform.PublishHobList(), EFI_SUCCESS); }
  void PutCapsuleVariable(const std::u16string &name) {
    ASSERT_EQ(platform.Variables().Set(name, EFI_CAPSULE_VENDOR_GUID, kNvBs, std::vector<uint8_t>(8, 0x5A)),
              EFI_SUCCESS);
  }
  bool HasCapsuleVariable(const std::u16string &name) {
    return platform.Variables().Find(name, EFI_CAPSULE_VENDOR_GUID) != nullptr;
  }

  sim::CapsuleSet capsules{platform};
};

// Capsules that ask for a system-table entry are listed per GUID in HOB order; the others are not.
TEST_F(CapsuleStepTest, OneTablePerGuidListsItsCapsulesInHobOrder) {
  const EFI_CAPSULE_HEADER *a1 = capsules.Add(platform.Hobs(), kGuidA, kPopulate, std::vector<uint8_t>{1});
  const EFI_CAPSULE_HEADER *b1 = capsules.Add(platform.Hobs(), kGuidB, CAPSULE_FLAGS_POPULATE_SYSTEM_TABLE);
  capsules.Add(platform.Hobs(), kGuidA, CAPSULE_FLAGS_PERSIST_ACROSS_RESET);  // no entry asked for
  platform.Hobs().AddGuidHob(kGuidA, std::vector<uint8_t>(16, 0));            // not a capsule HOB
  const EFI_CAPSULE_HEADER *a2 = capsules.Add(platform.Hobs(), kGuidA, CAPSULE_FLAGS_POPULATE_SYSTEM_TABLE);
  PublishHobs();

  RunStep(kFinishCapsuleProcessingStep);

  const auto tableA = capsules.PublishedTable(kGuidA);
  ASSERT_TRUE(tableA.has_value());
  EXPECT_EQ(*tableA, (std::vector<const EFI_CAPSULE_HEADER *>{a1, a2}));
  const auto tableB = capsules.PublishedTable(kGuidB);
  ASSERT_TRUE(tableB.has_value());
  EXPECT_EQ(*tableB, (std::vector<const EFI_CAPSULE_HEADER *>{b1}));
  // Runtime memory: the OS finds the tables after boot services end.
  for (const EFI_GUID &guid : {kGuidA, kGuidB}) {
    const void *table = platform.FindConfigurationTable(guid);
    EXPECT_EQ(platform.Memory().PoolTypeOf(table), EfiRuntimeServicesData);
  }
}

TEST_F(CapsuleStepTest, AGuidThatHasATableAlreadyKeepsIt) {
  UINT32 existing = 0;
  ASSERT_EQ(platform.InstallConfigurationTable(kGuidA, &existing), EFI_SUCCESS);
  capsules.Add(platform.Hobs(), kGuidA, CAPSULE_FLAGS_POPULATE_SYSTEM_TABLE);
  const EFI_CAPSULE_HEADER *b = capsules.Add(platform.Hobs(), kGuidB, CAPSULE_FLAGS_POPULATE_SYSTEM_TABLE);
  PublishHobs();

  EXPECT_EQ(PublishCapsuleTables(), EFI_SUCCESS);
  EXPECT_EQ(platform.FindConfigurationTable(kGuidA), &existing);
  EXPECT_EQ(*capsules.PublishedTable(kGuidB), (std::vector<const EFI_CAPSULE_HEADER *>{b}));
}

TEST_F(CapsuleStepTest, WithoutCapsulesNothingIsPublished) {
  PublishHobs();
  const size_t tables = platform.ConfigTables().Entries().size();
  EXPECT_EQ(PublishCapsuleTables(), EFI_SUCCESS);
  EXPECT_EQ(platform.ConfigTables().Entries().size(), tables);
}

// "CapsuleUpdateData" and its numbered followers go, up to the first that is missing.
TEST_F(CapsuleStepTest, DeletesTheCapsuleVariablesUpToTheFirstGap) {
  for (const char16_t *name : {u"CapsuleUpdateData", u"CapsuleUpdateData1", u"CapsuleUpdateData2",
                               u"CapsuleUpdateData4", u"CapsuleUpdateData10"})
    PutCapsuleVariable(name);
  RunStep(kFinishCapsuleProcessingStep);
  EXPECT_FALSE(HasCapsuleVariable(u"CapsuleUpdateData"));
  EXPECT_FALSE(HasCapsuleVariable(u"CapsuleUpdateData1"));
  EXPECT_FALSE(HasCapsuleVariable(u"CapsuleUpdateData2"));
  EXPECT_TRUE(HasCapsuleVariable(u"CapsuleUpdateData4"));
  EXPECT_TRUE(HasCapsuleVariable(u"CapsuleUpdateData10"));
}

TEST_F(CapsuleStepTest, WithoutTheFirstVariableTheNumberedOnesStay) {
  PutCapsuleVariable(u"CapsuleUpdateData1");
  RunStep(kFinishCapsuleProcessingStep);
  EXPECT_TRUE(HasCapsuleVariable(u"CapsuleUpdateData1"));
}

// The platform's service is asked once with 0, and the step does its work once per boot.
TEST_F(CapsuleStepTest, RunsTheCapsuleServiceOnceAndOnlyOnce) {
  ASSERT_EQ(capsules.InstallService(EFI_DEVICE_ERROR), EFI_SUCCESS);
  capsules.Add(platform.Hobs(), kGuidA, CAPSULE_FLAGS_POPULATE_SYSTEM_TABLE);
  PublishHobs();
  RunStep(kFinishCapsuleProcessingStep);
  EXPECT_EQ(capsules.ServiceCalls(), std::vector<UINTN>{0}) << "its failure does not stop the publishing";
  EXPECT_TRUE(capsules.PublishedTable(kGuidA).has_value());

  PutCapsuleVariable(u"CapsuleUpdateData");
  RunStep(kFinishCapsuleProcessingStep);
  EXPECT_EQ(capsules.ServiceCalls().size(), 1u);
  EXPECT_TRUE(HasCapsuleVariable(u"CapsuleUpdateData"));
}

// A capsule HOB too short to hold the capsule's address, or one with address 0, names no capsule.
TEST_F(CapsuleStepTest, ACapsuleHobWithoutACapsuleIsSkipped) {
  platform.Hobs().AddCapsule(0, 0x100);
  // The body holds 8 bytes, the header of the next HOB would be read as the address.
  platform.Hobs().AddRawHob(EFI_HOB_TYPE_UEFI_CAPSULE, std::vector<uint8_t>(8, 0xEE));
  const EFI_CAPSULE_HEADER *a = capsules.Add(platform.Hobs(), kGuidA, CAPSULE_FLAGS_POPULATE_SYSTEM_TABLE);
  PublishHobs();
  EXPECT_EQ(PublishCapsuleTables(), EFI_SUCCESS);
  EXPECT_EQ(*capsules.PublishedTable(kGuidA), (std::vector<const EFI_CAPSULE_HEADER *>{a}));
}

}  // namespace
