#include "firmware_support/tables.h"

#include <cstring>

#include "firmware_support/services.h"
#include "tests/firmware_support/firmware_test.h"

namespace {

constexpr EFI_GUID kGuidA =
    FW_GUID(0x11111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55);
constexpr EFI_GUID kGuidB =
    FW_GUID(0x11111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x56);

TEST_F(FirmwareTest, ConfigurationTableGivesTheFirstEntryWithTheGuid) {
  int first = 0, second = 0, other = 0;
  firmware.AddConfigurationTable(kGuidB, &other);
  firmware.AddConfigurationTable(kGuidA, &first);
  firmware.AddConfigurationTable(kGuidA, &second);

  void *table = nullptr;
  EXPECT_EQ(FindConfigurationTable(&kGuidA, &table), EFI_SUCCESS);
  EXPECT_EQ(table, &first);

  table = &other;
  const EFI_GUID missing = FW_GUID(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);
  EXPECT_EQ(FindConfigurationTable(&missing, &table), EFI_NOT_FOUND);
  EXPECT_EQ(table, nullptr);
}

TEST_F(FirmwareTest, ServicesAreCachedAtInitialization) {
  EFI_DXE_SERVICES dxe{};
  firmware.AddConfigurationTable(EFI_DXE_SERVICES_TABLE_GUID, &dxe);
  firmware.Initialize();

  EXPECT_EQ(gServices.ImageHandle, firmware.ImageHandle);
  EXPECT_EQ(gServices.SystemTable, &firmware.SystemTable);
  EXPECT_EQ(gServices.BootServices, &firmware.BootServices);
  EXPECT_EQ(gServices.RuntimeServices, &firmware.RuntimeServices);
  EXPECT_EQ(gServices.DxeServices, &dxe);
  EXPECT_EQ(GetDxeServices(), &dxe);
}

TEST_F(FirmwareTest, MissingDxeServicesAreLookedUpAgain) {
  EXPECT_EQ(gServices.DxeServices, nullptr);
  EXPECT_EQ(GetDxeServices(), nullptr);
  EFI_DXE_SERVICES dxe{};
  firmware.AddConfigurationTable(EFI_DXE_SERVICES_TABLE_GUID, &dxe);
  EXPECT_EQ(GetDxeServices(), &dxe);
}

// A HOB list assembled byte by byte: headers, GUID extensions with data, the end HOB.
class HobListTest : public FirmwareTest {
 protected:
  void Add(UINT16 Type, UINT16 Length, const EFI_GUID *Name = nullptr) {
    const size_t at = hobs.size();
    hobs.resize(at + Length);
    EFI_HOB_GENERIC_HEADER header{Type, Length, 0};
    std::memcpy(hobs.data() + at, &header, sizeof(header));
    if (Name != nullptr) std::memcpy(hobs.data() + at + sizeof(header), Name, sizeof(*Name));
  }
  void Publish() { firmware.AddConfigurationTable(EFI_HOB_LIST_GUID, hobs.data()); }
  const EFI_HOB_GUID_TYPE *At(size_t Offset) {
    return reinterpret_cast<const EFI_HOB_GUID_TYPE *>(hobs.data() + Offset);
  }

  std::vector<UINT8> hobs;
};

TEST_F(HobListTest, FindsTheFirstGuidExtensionWithTheName) {
  Add(EFI_HOB_TYPE_HANDOFF, sizeof(EFI_HOB_HANDOFF_INFO_TABLE));
  Add(EFI_HOB_TYPE_GUID_EXTENSION, 32, &kGuidB);
  Add(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, 48, &kGuidA);  // not a GUID extension: its bytes don't count
  Add(EFI_HOB_TYPE_GUID_EXTENSION, 40, &kGuidA);
  Add(EFI_HOB_TYPE_GUID_EXTENSION, 24, &kGuidA);
  Add(EFI_HOB_TYPE_END_OF_HOB_LIST, 8);
  Publish();

  EXPECT_EQ(FindGuidHob(&kGuidA), At(56 + 32 + 48));
  EXPECT_EQ(FindGuidHob(&kGuidB), At(56));
  const EFI_GUID missing = FW_GUID(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);
  EXPECT_EQ(FindGuidHob(&missing), nullptr);
}

TEST_F(HobListTest, ListIsFoundOnFirstUseAndKept) {
  Add(EFI_HOB_TYPE_GUID_EXTENSION, 24, &kGuidA);
  Add(EFI_HOB_TYPE_END_OF_HOB_LIST, 8);
  EXPECT_EQ(FindGuidHob(&kGuidA), nullptr) << "no HOB list published yet";
  EXPECT_EQ(gServices.HobList, nullptr);

  Publish();
  EXPECT_EQ(FindGuidHob(&kGuidA), At(0));
  EXPECT_EQ(gServices.HobList, hobs.data());

  firmware.ClearConfigurationTables();
  EXPECT_EQ(GetHobList(), hobs.data());
  EXPECT_EQ(FindGuidHob(&kGuidA), At(0));
}

TEST_F(HobListTest, HobShorterThanItsHeaderEndsTheWalk) {
  Add(EFI_HOB_TYPE_CPU, 8);
  const size_t broken = hobs.size();
  Add(EFI_HOB_TYPE_MEMORY_POOL, 8);
  reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(hobs.data() + broken)->HobLength = 0;
  Add(EFI_HOB_TYPE_GUID_EXTENSION, 24, &kGuidA);
  Add(EFI_HOB_TYPE_END_OF_HOB_LIST, 8);
  Publish();
  EXPECT_EQ(FindGuidHob(&kGuidA), nullptr);
}

TEST_F(HobListTest, GuidExtensionTooShortForItsNameIsSkipped) {
  Add(EFI_HOB_TYPE_GUID_EXTENSION, 16);
  Add(EFI_HOB_TYPE_GUID_EXTENSION, 24, &kGuidA);
  Add(EFI_HOB_TYPE_END_OF_HOB_LIST, 8);
  std::memcpy(hobs.data() + 8, &kGuidA, 8);  // half a name inside the short HOB
  Publish();
  EXPECT_EQ(FindGuidHob(&kGuidA), At(16));
}

}  // namespace
