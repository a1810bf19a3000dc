// The HOB list as a DXE driver walks it.
#include "platform_sim/dxe/hob_builder.h"

#include <gtest/gtest.h>

#include <cstring>

namespace sim {
namespace {

// Builds a HOB list through chained Add calls, then reads the finished bytes back as a consumer
// would, stepping from the handoff HOB to the end HOB by type and length. Build returns a span
// over the list, and the checks work on that memory directly. kDataGuid and kFileName go in
// through the builder and are compared again during the walk. A second test pins down the smallest
// list, one to which no HOB was added.
constexpr EFI_GUID kDataGuid =
    FW_GUID(0x992C52C8, 0xBC01, 0x4ECD, 0x20, 0xBF, 0xF9, 0x57, 0x16, 0x0E, 0x9E, 0xF7);
constexpr EFI_GUID kFvName =
    FW_GUID(0x11111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55);
constexpr EFI_GUID kFileName =
    FW_GUID(0x66666666, 0x7777, 0x8888, 0x99, 0x99, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA);

TEST(HobBuilderTest, ListStartsWithPhitAndWalksToTheEnd) {
  HobBuilder builder(BOOT_ON_FLASH_UPDATE);
  // Five bytes is deliberately no multiple of 8, so the GUID HOB has to be padded.
  const uint8_t data[5] = {1, 2, 3, 4, 5};
  builder.AddGuidHob(kDataGuid, data)
      .AddFirmwareVolume(0xFF000000, 0x100000)
      .AddFirmwareVolume2(0xFF100000, 0x80000, kFvName, kFileName)
      .AddFirmwareVolume3(0xFF180000, 0x40000, 0x2, true, kFvName, kFileName)
      .AddCapsule(0x60000000, 0x2000)
      .AddMemoryAllocation(0x70000000, 0x10000, EfiBootServicesData)
      .AddResourceDescriptor(EFI_RESOURCE_SYSTEM_MEMORY, 0x7, 0, 0x80000000);
  std::span<const uint8_t> list = builder.Build();
  // Fatal on failure, because the casts below read 64-bit fields straight from this memory.
  ASSERT_EQ(reinterpret_cast<uintptr_t>(list.data()) % 8, 0u);

  // The boot mode is the UINT32 at byte 12 of the first HOB.
  UINT32 boot_mode;
  std::memcpy(&boot_mode, list.data() + 12, 4);
  EXPECT_EQ(boot_mode, BOOT_ON_FLASH_UPDATE);

  const UINT16 expected_types[] = {EFI_HOB_TYPE_HANDOFF,
                                   EFI_HOB_TYPE_GUID_EXTENSION,
                                   EFI_HOB_TYPE_FV,
                                   EFI_HOB_TYPE_FV2,
                                   EFI_HOB_TYPE_FV3,
                                   EFI_HOB_TYPE_UEFI_CAPSULE,
                                   EFI_HOB_TYPE_MEMORY_ALLOCATION,
                                   EFI_HOB_TYPE_RESOURCE_DESCRIPTOR,
                                   EFI_HOB_TYPE_END_OF_HOB_LIST};
  // Lengths include the 8-byte header. The GUID HOB is 24 bytes of header and name plus 5 data
  // bytes rounded up to 8, giving 32. The nine lengths add up to 360, which puts the end HOB at
  // offset 352.
  const UINT16 expected_lengths[] = {56, 24 + 8, 24, 56, 64, 24, 48, 48, 8};
  auto hob = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(list.data());
  const EFI_HOB_GENERIC_HEADER *end = nullptr;
  for (size_t i = 0; i < std::size(expected_types); ++i) {
    SCOPED_TRACE(i);
    // Stops the walk before a wrong length can lead to a read past the list.
    ASSERT_LT(reinterpret_cast<const uint8_t *>(hob), list.data() + list.size());
    EXPECT_EQ(hob->HobType, expected_types[i]);
    EXPECT_EQ(hob->HobLength, expected_lengths[i]);
    EXPECT_EQ(hob->HobLength % 8, 0);
    if (hob->HobType == EFI_HOB_TYPE_GUID_EXTENSION) {
      auto guid_hob = reinterpret_cast<const EFI_HOB_GUID_TYPE *>(hob);
      EXPECT_TRUE(guid_hob->Name == kDataGuid);
      // Data starts right behind the 24-byte GUID header. Comparing 5 bytes leaves the 3 padding
      // bytes unchecked.
      EXPECT_EQ(std::memcmp(guid_hob + 1, data, sizeof data), 0);
    }
    if (hob->HobType == EFI_HOB_TYPE_FV3) {
      auto fv3 = reinterpret_cast<const EFI_HOB_FIRMWARE_VOLUME3 *>(hob);
      EXPECT_EQ(fv3->BaseAddress, 0xFF180000u);
      EXPECT_EQ(fv3->ExtractedFv, TRUE);
      EXPECT_TRUE(fv3->FileName == kFileName);
    }
    // The end HOB has no successor, so the walk stays on it instead of stepping out of the list.
    if (hob->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST)
      end = hob;
    else
      hob = NextHob(hob);
  }
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(reinterpret_cast<const uint8_t *>(end) + 8, list.data() + list.size());
  auto phit = reinterpret_cast<const EFI_HOB_HANDOFF_INFO_TABLE *>(list.data());
  // The handoff HOB holds the address of the end HOB itself, not of the byte after it.
  EXPECT_EQ(phit->EfiEndOfHobList, reinterpret_cast<uintptr_t>(end));
  EXPECT_EQ(builder.List(), list.data());
}

TEST(HobBuilderTest, EmptyListIsPhitAndEnd) {
  HobBuilder builder;
  std::span<const uint8_t> list = builder.SetBootMode(BOOT_IN_RECOVERY_MODE).Build();
  ASSERT_EQ(list.size(), 56u + 8u);
  auto phit = reinterpret_cast<const EFI_HOB_HANDOFF_INFO_TABLE *>(list.data());
  EXPECT_EQ(phit->BootMode, BOOT_IN_RECOVERY_MODE);
  EXPECT_EQ(NextHob(&phit->Header)->HobType, EFI_HOB_TYPE_END_OF_HOB_LIST);
}

}  // namespace
}  // namespace sim
