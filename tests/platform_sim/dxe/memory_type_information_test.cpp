// The simulated memory type information: the HOBs as the early phase writes them, the core's
// table of pages in use, and the two moments the boot manager's update waits for.
#include "platform_sim/dxe/memory_type_information.h"

#include <gtest/gtest.h>

#include <cstring>

#include "boot_manager/core/boot_manager_guids.h"
#include "firmware_support/uefi/protocols/dxe_signals.h"
#include "firmware_support/uefi/protocols/memory_type_update_signal.h"
#include "platform_sim/dxe/hob_builder.h"
#include "platform_sim/platform.h"

namespace sim {
namespace {

// The GUID HOB after the handoff HOB: its header and its data.
std::pair<EFI_HOB_GUID_TYPE, std::vector<uint8_t>> FirstGuidHob(std::span<const uint8_t> list) {
  // Works on a list whose second HOB is a GUID HOB. HobLength counts the header too, so the vector
  // gets HobLength - 24 bytes, including any padding. Both results are copies and stay valid when
  // the builder is gone.
  EFI_HOB_GUID_TYPE hob;
  const uint8_t *at = list.data() + sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  std::memcpy(&hob, at, sizeof hob);
  return {hob, std::vector<uint8_t>(at + sizeof hob, at + hob.Header.HobLength)};
}

TEST(MemoryTypeInformationTest, HobHoldsTheRecordsAndTheTerminator) {
  HobBuilder hobs;
  AddMemoryTypeInformationHob(hobs, {{EfiRuntimeServicesData, 0x100}, {EfiACPIMemoryNVS, 0x20}});
  const auto [hob, data] = FirstGuidHob(hobs.Build());
  EXPECT_EQ(hob.Header.HobType, EFI_HOB_TYPE_GUID_EXTENSION);
  // Two records and the terminator take 8 bytes each, a 32-bit type and a 32-bit page count: 24 +
  // 24 = 48.
  EXPECT_EQ(hob.Header.HobLength, 24u + 3 * 8);
  EXPECT_EQ(hob.Name, EFI_MEMORY_TYPE_INFORMATION_GUID);
  // Little-endian pairs of type and pages: type 6 with 0x100 pages gives 6,0,0,0 and 0,1,0,0. The
  // closing pair is type 15 with zero pages.
  const std::vector<uint8_t> expected = {6,    0, 0, 0, 0,  1, 0, 0, 10, 0, 0, 0,
                                         0x20, 0, 0, 0, 15, 0, 0, 0, 0,  0, 0, 0};
  EXPECT_EQ(data, expected);
}

TEST(MemoryTypeInformationTest, VariableGuidHobIsFortyBytesNamingTheMemoryTypeGuid) {
  HobBuilder hobs;
  AddMemoryTypeVariableGuidHob(hobs);
  const auto [hob, data] = FirstGuidHob(hobs.Build());
  // The 24-byte header and name are followed by a single 16-byte GUID, which needs no padding.
  EXPECT_EQ(hob.Header.HobLength, 40u);
  EXPECT_EQ(hob.Name, VendorGlobalGuid);
  EFI_GUID named;
  std::memcpy(&named, data.data(), sizeof named);
  EXPECT_EQ(named, EFI_MEMORY_TYPE_INFORMATION_GUID);
}

TEST(MemoryTypeInformationTest, UsageTableIsAConfigurationTableWhileItLives) {
  Platform platform;
  {
    // The inner scope destroys the table object while the platform still exists, so the lookup
    // after it can see that the configuration table entry has gone.
    MemoryTypeUsageTable usage(platform);
    ASSERT_EQ(usage.PublishFromMemoryServices({EfiBootServicesData, EfiRuntimeServicesData}), EFI_SUCCESS);
    const auto *table = static_cast<const EFI_MEMORY_TYPE_INFORMATION *>(
        platform.FindConfigurationTable(EFI_MEMORY_TYPE_INFORMATION_GUID));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table[0].Type, EfiBootServicesData);
    // Compared with a count taken now, so a page allocation of this type between publishing and
    // this line could make the two differ.
    EXPECT_EQ(table[0].NumberOfPages, platform.Memory().PagesInUse(EfiBootServicesData));
    EXPECT_EQ(table[1].Type, EfiRuntimeServicesData);
    EXPECT_EQ(table[2].Type, kMemoryTypeInformationEnd);
  }
  EXPECT_EQ(platform.FindConfigurationTable(EFI_MEMORY_TYPE_INFORMATION_GUID), nullptr);
}

// The context is the int to count in. It must outlive the event that carries it.
void EFIAPI CountSignal(EFI_EVENT, void *context) {
  ++*static_cast<int *>(context);
}

TEST(MemoryTypeInformationTest, UpdateSignalAndLegacyBootReachTheirWatchers) {
  Platform platform;
  EFI_BOOT_SERVICES *bs = platform.BootServices();
  int signals = 0, legacyBoots = 0;
  EFI_EVENT onSignal = nullptr, onLegacyBoot = nullptr;
  void *registration = nullptr;
  // Each event gets its own counter, so a signal that reached the wrong watcher would show as a
  // count of 0 or 2.
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountSignal, &signals, &onSignal), EFI_SUCCESS);
  // The event is tied to installations of the protocol and must be registered before the signal is
  // given below.
  ASSERT_EQ(bs->RegisterProtocolNotify(&MemoryTypeUpdateSignalProtocolGuid, onSignal, &registration),
            EFI_SUCCESS);
  // Membership in the legacy boot event group is what makes this event fire; no protocol is
  // involved.
  ASSERT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountSignal, &legacyBoots,
                              &EFI_EVENT_LEGACY_BOOT_GUID, &onLegacyBoot),
            EFI_SUCCESS);
  ASSERT_EQ(SignalMemoryTypeUpdate(platform), EFI_SUCCESS);
  SignalLegacyBoot(platform);
  EXPECT_EQ(signals, 1);
  EXPECT_EQ(legacyBoots, 1);
  // The events point at counters on this stack frame, so they are closed before it ends.
  bs->CloseEvent(onSignal);
  bs->CloseEvent(onLegacyBoot);
}

}  // namespace
}  // namespace sim
