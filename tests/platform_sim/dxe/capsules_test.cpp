// The simulated capsules: what the early phase leaves (the capsule in memory, its UEFI capsule
// HOB) is laid out as UEFI and PI define it, and the capsule service records its calls.
#include "platform_sim/dxe/capsules.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform_sim/dxe/hob_builder.h"
#include "platform_sim/platform.h"

namespace sim {
namespace {

constexpr EFI_GUID kGuid =
    FW_GUID(0x0C0FFEE0, 0x1234, 0x4567, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67);

TEST(CapsuleSetTest, CapsuleAndHobAreLaidOutAsTheEarlyPhaseLeavesThem) {
  Platform platform;
  CapsuleSet capsules(platform);
  const std::vector<uint8_t> payload = {1, 2, 3, 4, 5};
  const EFI_CAPSULE_HEADER *capsule =
      capsules.Add(platform.Hobs(), kGuid, CAPSULE_FLAGS_POPULATE_SYSTEM_TABLE, payload);
  EXPECT_EQ(capsule->CapsuleGuid, kGuid);
  // A 16-byte GUID and three 32-bit fields make 28 bytes. The image size covers header and
  // payload, 28 + 5 = 33, and the payload follows the header directly.
  EXPECT_EQ(capsule->HeaderSize, 28u);
  EXPECT_EQ(capsule->Flags, CAPSULE_FLAGS_POPULATE_SYSTEM_TABLE);
  EXPECT_EQ(capsule->CapsuleImageSize, 33u);
  EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t *>(capsule) + 28, payload.data(), payload.size()), 0);

  const std::span<const uint8_t> list = platform.Hobs().Build();
  // The list opens with the handoff table, so the capsule's HOB is the second entry as long as
  // nothing else was added before it.
  const auto *second = list.data() + sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  EFI_HOB_UEFI_CAPSULE hob;
  std::memcpy(&hob, second, sizeof hob);
  EXPECT_EQ(hob.Header.HobType, EFI_HOB_TYPE_UEFI_CAPSULE);
  EXPECT_EQ(hob.Header.HobLength, 24u);
  // The HOB carries the address of the capsule itself, so the capsule's memory must stay in place
  // while the list is in use.
  EXPECT_EQ(hob.BaseAddress, reinterpret_cast<uintptr_t>(capsule));
  EXPECT_EQ(hob.Length, 33u);
}

TEST(CapsuleSetTest, ServiceRecordsEachCallAndAnswersAsSetUp) {
  Platform platform;
  CapsuleSet capsules(platform);
  // The status given here is what every later ProcessCapsules call returns.
  ASSERT_EQ(capsules.InstallService(EFI_NOT_READY), EFI_SUCCESS);
  void *iface = nullptr;
  ASSERT_EQ(platform.BootServices()->LocateProtocol(&CapsuleServiceProtocolGuid, nullptr, &iface),
            EFI_SUCCESS);
  auto *service = static_cast<CapsuleServiceProtocol *>(iface);
  EXPECT_EQ(service->ProcessCapsules(service, 0), EFI_NOT_READY);
  EXPECT_EQ(service->ProcessCapsules(service, 9), EFI_NOT_READY);
  // Calls are recorded with their argument, in order, even when the answer is an error.
  EXPECT_EQ(capsules.ServiceCalls(), (std::vector<UINTN>{0, 9}));
  EXPECT_FALSE(capsules.PublishedTable(kGuid).has_value());
}

}  // namespace
}  // namespace sim
