// The driver entry: firmware identity, the three protocols, and the library set-up around them.
#include "boot_manager/driver_entry.h"

#include <cstring>

#include "boot_manager/bds_entry.h"
#include "boot_manager/bios_guard/bios_guard_buffer.h"
#include "boot_manager/core/entry/bds_phase.h"
#include "boot_manager/core/entry/boot_manager_state.h"
#include "boot_manager/core/entry/library_constructors.h"
#include "boot_manager/core/image_load_policy/image_load_policy.h"
#include "boot_manager/core/memory_and_capsules/legacy_reset_request.h"
#include "tests/boot_manager/boot_manager_fixture.h"

namespace {

using DriverEntryTest = BootManagerTest;

// What a loader computes to check the system table: the header CRC over HeaderSize bytes with
// the CRC field taken as zero.
bool HeaderCrcMatches(const EFI_SYSTEM_TABLE &table) {
  EFI_SYSTEM_TABLE copy = table;
  copy.Hdr.CRC32 = 0;
  return sim::UefiCrc32(&copy, table.Hdr.HeaderSize) == table.Hdr.CRC32;
}

TEST_F(DriverEntryTest, PublishesVendorRevisionAndTheThreeProtocolsOnOneHandle) {
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);

  EXPECT_EQ(std::u16string(st->FirmwareVendor), u"Orvane Firmworks Co");
  EXPECT_EQ(st->FirmwareRevision, 0x0005001Bu);
  // The vendor text must outlive boot services: a runtime pool block of its own.
  EXPECT_TRUE(platform.Memory().IsPoolBlock(st->FirmwareVendor));
  EXPECT_NE(static_cast<const void *>(st->FirmwareVendor), sim::Platform::kInitialFirmwareVendor);
  EXPECT_TRUE(HeaderCrcMatches(*st));

  UINTN count = 0;
  EFI_HANDLE *handles = nullptr;
  ASSERT_EQ(bs->LocateHandleBuffer(ByProtocol, &EFI_BDS_ARCH_PROTOCOL_GUID, nullptr, &count, &handles),
            EFI_SUCCESS);
  ASSERT_EQ(count, 1u);
  EFI_HANDLE handle = handles[0];
  bs->FreePool(handles);

  void *bds = nullptr, *policy = nullptr, *reset = nullptr;
  ASSERT_EQ(bs->HandleProtocol(handle, &EFI_BDS_ARCH_PROTOCOL_GUID, &bds), EFI_SUCCESS);
  ASSERT_EQ(bs->HandleProtocol(handle, &ImageLoadPolicyProtocolGuid, &policy), EFI_SUCCESS);
  ASSERT_EQ(bs->HandleProtocol(handle, &LegacyResetRequestProtocolGuid, &reset), EFI_SUCCESS);
  EXPECT_EQ(static_cast<EFI_BDS_ARCH_PROTOCOL *>(bds)->Entry, &Entry);

  auto *ilp = static_cast<ImageLoadPolicyProtocol *>(policy);
  EXPECT_EQ(ilp->Revision, 0x10000u);
  EXPECT_EQ(ilp->QueryImage, &QueryImage);
  EXPECT_EQ(ilp->SetDevicePolicy, &SetDevicePolicy);
  EXPECT_EQ(ilp->SetClassPolicy, &SetClassPolicy);

  auto *lrr = static_cast<LegacyResetRequestProtocol *>(reset);
  EXPECT_EQ(lrr->Revision, 1u);
  EXPECT_FALSE(gBootManager.LegacyResetRequested);
  EXPECT_EQ(lrr->RequestLegacyReset(), EFI_SUCCESS);
  EXPECT_TRUE(gBootManager.LegacyResetRequested);
}

TEST_F(DriverEntryTest, AllocatesTheBiosGuardBufferInRuntimePool) {
  sim::MemoryUsage before = platform.Memory().Usage(EfiRuntimeServicesData);
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  sim::MemoryUsage after = platform.Memory().Usage(EfiRuntimeServicesData);

  ASSERT_NE(gBiosGuard.UpdateBuffer, nullptr);
  EXPECT_TRUE(platform.Memory().IsPoolBlock(gBiosGuard.UpdateBuffer));
  // The BIOS Guard buffer and the vendor text (19 characters and a terminator) are the runtime pool.
  EXPECT_EQ(after.poolBlocks - before.poolBlocks, 2u);
  EXPECT_EQ(after.poolBytes - before.poolBytes, 0x10048u + 20 * sizeof(CHAR16));
}

TEST_F(DriverEntryTest, RecordsBootServicesDataPagesOfTheMemoryMapAtEntry) {
  platform.Memory().SetPlatformUse(EfiBootServicesData, 12345);
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  UINT64 inUse = platform.Memory().PagesInUse(EfiBootServicesData);
  ASSERT_GE(inUse, 12345u);
  // The buffer the map was read into is boot-services pool too and may add one page while the
  // map is taken; it is freed afterwards.
  EXPECT_GE(gBootManager.BaselineBsDataPages, inUse);
  EXPECT_LE(gBootManager.BaselineBsDataPages, inUse + 1);
}

// The 13 leading bytes of the platform-information interface are kept, whether the protocol
// was there at entry or arrives later; the copy is the driver's own.
class PlatformInfoCopyTest : public BootManagerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PlatformInfoCopyTest, KeepsACopyOfTheLeadingBytes) {
  const bool presentAtEntry = GetParam();
  UINT8 info[32];
  for (UINT8 i = 0; i < sizeof(info); ++i) info[i] = static_cast<UINT8>(0x40 + i);
  if (presentAtEntry) InstallOnNewHandle(PlatformInfoProtocolGuid, info);

  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  if (!presentAtEntry) {
    EXPECT_EQ(gBmLibrary.PlatformInfo, nullptr);
    EXPECT_NE(gBmLibrary.PlatformInfoEvent, nullptr);
    InstallOnNewHandle(PlatformInfoProtocolGuid, info);
  } else {
    EXPECT_EQ(gBmLibrary.PlatformInfoEvent, nullptr);
  }
  ASSERT_NE(gBmLibrary.PlatformInfo, nullptr);
  EXPECT_NE(gBmLibrary.PlatformInfo, info);
  EXPECT_EQ(std::memcmp(gBmLibrary.PlatformInfo, info, kPlatformInfoCopySize), 0);
  EXPECT_TRUE(platform.Memory().IsPoolBlock(gBmLibrary.PlatformInfo));
}

INSTANTIATE_TEST_SUITE_P(AtEntryOrLater, PlatformInfoCopyTest, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "PresentAtEntry" : "InstalledLater"; });

TEST_F(DriverEntryTest, LocatesTheHiiProtocolsThatArePresent) {
  int stringProtocol = 0, fontProtocol = 0;
  InstallOnNewHandle(EFI_HII_STRING_PROTOCOL_GUID, &stringProtocol);
  InstallOnNewHandle(EFI_HII_FONT_PROTOCOL_GUID, &fontProtocol);
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  EXPECT_EQ(static_cast<void *>(gBmLibrary.HiiString), &stringProtocol);
  EXPECT_EQ(static_cast<void *>(gBmLibrary.HiiFont), &fontProtocol);
  EXPECT_EQ(gBmLibrary.HiiDatabase, nullptr);
  EXPECT_EQ(gBmLibrary.HiiConfigRouting, nullptr);
  EXPECT_EQ(gBmLibrary.HiiImage, nullptr);
}

// A boot services table whose InstallMultipleProtocolInterfaces fails, to see the entry undo
// its platform-information watch.
EFI_STATUS EFIAPI RefuseInstallMultiple(EFI_HANDLE *, ...) {
  return EFI_OUT_OF_RESOURCES;
}

TEST_F(DriverEntryTest, FailedInstallationIsReturnedAndClosesThePlatformInfoWatch) {
  EFI_BOOT_SERVICES refusing = *bs;
  refusing.InstallMultipleProtocolInterfaces = RefuseInstallMultiple;
  EFI_SYSTEM_TABLE table = *st;
  table.BootServices = &refusing;

  size_t eventsBefore = platform.Events().OpenEventCount();
  EXPECT_EQ(BootManagerDriverEntry(platform.CoreImageHandle(), &table), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(platform.Events().OpenEventCount(), eventsBefore);
  EXPECT_EQ(gBmLibrary.PlatformInfoEvent, nullptr);

  UINT8 info[16] = {};
  InstallOnNewHandle(PlatformInfoProtocolGuid, info);
  EXPECT_EQ(gBmLibrary.PlatformInfo, nullptr);
}

// A boot services table without runtime pool, to see the vendor text kept when its copy
// cannot be made.
decltype(EFI_BOOT_SERVICES::AllocatePool) gRealAllocatePool = nullptr;
EFI_STATUS EFIAPI RefuseRuntimePool(EFI_MEMORY_TYPE PoolType, UINTN Size, void **Buffer) {
  if (PoolType == EfiRuntimeServicesData) return EFI_OUT_OF_RESOURCES;
  return gRealAllocatePool(PoolType, Size, Buffer);
}

TEST_F(DriverEntryTest, VendorStaysWhenItsCopyCannotBeAllocated) {
  EFI_BOOT_SERVICES refusing = *bs;
  gRealAllocatePool = bs->AllocatePool;
  refusing.AllocatePool = RefuseRuntimePool;
  EFI_SYSTEM_TABLE table = *st;
  table.BootServices = &refusing;
  table.FirmwareRevision = 0;
  const CHAR16 *before = table.FirmwareVendor;

  EXPECT_EQ(BootManagerDriverEntry(platform.CoreImageHandle(), &table), EFI_SUCCESS);
  EXPECT_EQ(table.FirmwareVendor, before);
  EXPECT_EQ(table.FirmwareRevision, 0x0005001Bu);
  EXPECT_TRUE(HeaderCrcMatches(table));
  EXPECT_EQ(gBiosGuard.UpdateBuffer, nullptr);
}

// Each entry starts from a clean module state: what a previous run set is gone.
TEST_F(DriverEntryTest, EntryStartsFromCleanModuleState) {
  gBootManager.LegacyResetRequested = TRUE;
  gImageLoadPolicy.NetworkPolicy = 1;
  gBmLibrary.PlatformInfo = reinterpret_cast<UINT8 *>(0x1234);
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  EXPECT_FALSE(gBootManager.LegacyResetRequested);
  EXPECT_EQ(gImageLoadPolicy.NetworkPolicy, 0u);
  EXPECT_EQ(gBmLibrary.PlatformInfo, nullptr);
  EXPECT_EQ(gImageLoadPolicy.DevicePolicyList.Forward, &gImageLoadPolicy.DevicePolicyList);
}

}  // namespace
