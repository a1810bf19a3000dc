// The boot timeline from a platform's records: each phase gets the virtual time up to the next
// phase, the protocols installed, the variable writes (changed and unchanged), the images and the
// GCD changes made in it; the hand-off signals get the phase that gave them first.
#include <gtest/gtest.h>

#include "firmware_support/uefi/protocols/dxe_signals.h"
#include "platform_sim/dxe/gcd_memory_map.h"
#include "platform_sim/platform.h"
#include "tools/bootsim/report_timeline.h"

namespace bootsim {
namespace {

// An arbitrary GUID that stands for a protocol with no meaning to the timeline, so it shows up in
// the installed lists and not among the signals.
constexpr EFI_GUID kSomeProtocol = FW_GUID(0xA0000001, 0x1111, 0x2222, 1, 2, 3, 4, 5, 6, 7, 8);
// Non-volatile is left out, so these writes make a volatile variable; runtime access needs boot
// service access set beside it.
constexpr UINT32 kBsRt = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// An event of type EVT_NOTIFY_SIGNAL must have a notify function, even when nobody cares about the
// notification.
void EFIAPI Ignore(EFI_EVENT, void *) {}

// The event exists only to carry the group GUID: signalling it signals the whole group, and
// closing it leaves no member behind for a later signal.
void SignalGroup(EFI_BOOT_SERVICES *bs, const EFI_GUID &group) {
  EFI_EVENT event = nullptr;
  bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Ignore, nullptr, &group, &event);
  bs->SignalEvent(event);
  bs->CloseEvent(event);
}

// A null handle makes the firmware create a new one. That lets the test install the same GUID more
// than once, since a single handle takes a given protocol only once.
void InstallOnNewHandle(EFI_BOOT_SERVICES *bs, const EFI_GUID &guid) {
  EFI_HANDLE handle = nullptr;
  bs->InstallProtocolInterface(&handle, &guid, EFI_NATIVE_INTERFACE, nullptr);
}

// The five Enter calls become entries 0 to 4 in call order: driver entry, steps 5, 6 and 13, then
// after BDS. The indexes checked further down rest on that order.
TEST(Timeline, EachPhaseGetsWhatHappenedUntilTheNextOne) {
  sim::Platform platform;
  EFI_BOOT_SERVICES *bs = platform.BootServices();
  EFI_RUNTIME_SERVICES *rt = platform.RuntimeServicesTable();
  InstallOnNewHandle(bs, kSomeProtocol);  // before the timeline: the machine as built, not the boot
  // Moves the clock off zero before the timeline starts; if these 500 us leaked into a phase, the
  // total would be 1787 and not 1287.
  platform.Clock().Advance(500);
  sim::BootTimeline timeline;

  timeline.Enter({sim::BootPhase::kDriverEntry, 0}, platform);
  bs->Stall(30);
  InstallOnNewHandle(bs, kSomeProtocol);
  timeline.Enter(sim::BootPhase::Step(5), platform);
  InstallOnNewHandle(bs, VariablesReadySignalProtocolGuid);
  UINT8 value = 1;
  rt->SetVariable(const_cast<CHAR16 *>(u"A"), &EFI_GLOBAL_VARIABLE_GUID, kBsRt, 1, &value);
  rt->SetVariable(const_cast<CHAR16 *>(u"A"), &EFI_GLOBAL_VARIABLE_GUID, kBsRt, 1, &value);  // the same bytes
  // Two stalls in one phase must add up: 1000 + 250 gives the 1250 us expected of entry 1.
  bs->Stall(1000);
  bs->Stall(250);
  // Step 6 is left as soon as it is entered, which gives an entry with zero time and no events.
  timeline.Enter(sim::BootPhase::Step(6), platform);
  timeline.Enter(sim::BootPhase::Step(13), platform);
  SignalGroup(bs, EFI_END_OF_DXE_EVENT_GROUP_GUID);
  // The capabilities have the top bit of 64 set, so a report that narrowed the value would fail
  // the comparisons below.
  platform.Gcd().AddMemorySpace(EfiGcdMemoryTypeSystemMemory, 0xD0000000, 0x1000, 0x800000000000000FULL);
  InstallOnNewHandle(bs, VariablesReadySignalProtocolGuid);  // a second time: the first one counts
  timeline.Enter({sim::BootPhase::kAfterBds, 0}, platform);
  bs->Stall(7);

  // No phase follows the last one, so its 7 us run up to this call.
  const TimelineReport t = CollectTimeline(platform, timeline);
  ASSERT_EQ(t.entries.size(), 5u);
  EXPECT_EQ(t.total_microseconds, 30u + 1250u + 7u);
  const uint64_t micros[] = {30, 1250, 0, 0, 7};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(t.entries[i].microseconds, micros[i]) << i;
  // Comparing the whole list also proves that the install made before the timeline began is not
  // counted here.
  EXPECT_EQ(t.entries[0].protocols_installed, std::vector<EFI_GUID>{kSomeProtocol});
  EXPECT_EQ(t.entries[1].protocols_installed, std::vector<EFI_GUID>{VariablesReadySignalProtocolGuid});
  EXPECT_EQ(t.entries[1].writes_changed, 1);
  EXPECT_EQ(t.entries[1].writes_unchanged, 1);
  EXPECT_EQ(t.entries[0].writes_changed + t.entries[2].writes_changed + t.entries[3].writes_changed, 0);
  ASSERT_EQ(t.entries[3].gcd_changes.size(), 1u);
  EXPECT_EQ(t.entries[3].gcd_changes[0].operation, "AddMemorySpace");
  EXPECT_EQ(t.entries[3].gcd_changes[0].base, 0xD0000000u);
  EXPECT_EQ(t.entries[3].gcd_changes[0].status, EFI_SUCCESS);
  EXPECT_EQ(t.entries[3].gcd_changes[0].capabilities, 0x800000000000000FULL);

  // A signal that never came still has its row, with an empty phase, so the list has three rows
  // though only two signals were given.
  ASSERT_EQ(t.signals.size(), 3u);
  EXPECT_EQ(t.signals[0].name, "variables ready");
  EXPECT_EQ(t.signals[0].phase, sim::BootPhase::Step(5));
  EXPECT_EQ(t.signals[1].name, "end of DXE");
  EXPECT_EQ(t.signals[1].phase, sim::BootPhase::Step(13));
  EXPECT_EQ(t.signals[2].name, "DXE SMM ready to lock");
  EXPECT_FALSE(t.signals[2].phase);

  // Text: phases with nothing in them are left out; JSON keeps them all.
  const std::string text = FormatTimelineText(t);
  EXPECT_NE(text.find("Boot timeline (1287 us simulated)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  variables ready: given in step 5 SignalVariablesReady\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("  DXE SMM ready to lock: never given\n"), std::string::npos) << text;
  // The line break inside the searched text ties the install to the phase with 1250 us: it must
  // stand directly below that phase's line.
  EXPECT_NE(
      text.find("1250 us  writes 1 changed, 1 unchanged\n      installed VariablesReadySignalProtocol\n"),
      std::string::npos)
      << text;
  EXPECT_EQ(text.find("step 6 "), std::string::npos) << text;
  // Type 2 is the number of EfiGcdMemoryTypeSystemMemory, which the JSON carries as value.
  EXPECT_NE(
      text.find(
          "GCD AddMemorySpace 0xD0000000 length 0x1000 type 2 capabilities 0x800000000000000F  Success\n"),
      std::string::npos)
      << text;
  const auto j = TimelineToJson(t);
  ASSERT_EQ(j["phases"].size(), 5u);
  EXPECT_EQ(j["phases"][2]["phase"]["step"], 6);
  EXPECT_EQ(j["phases"][1]["microseconds"], 1250);
  EXPECT_EQ(j["phases"][3]["gcd_changes"][0]["value"], EfiGcdMemoryTypeSystemMemory);
  EXPECT_TRUE(j["signals"][2]["phase"].is_null());
}

}  // namespace
}  // namespace bootsim
