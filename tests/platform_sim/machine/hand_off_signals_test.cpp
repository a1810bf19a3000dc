// The machine's own variables-ready and end-of-DXE signals (for a tool that runs the image
// security driver without a boot manager) are given only when no one gave them before, and a
// boot never gives them in the boot manager's place: the stand-in boot manager here gives the
// ones its "BdsGives" variable names.
#include <gtest/gtest.h>

#include "firmware_support/uefi/protocols/dxe_signals.h"
#include "platform_sim/machine/machine.h"
#include "platform_sim/platform.h"

namespace sim {
namespace {

size_t VariablesReadyInstalls(Platform &platform) {
  size_t count = 0;
  for (const auto &r : platform.Handles().Records())
    if (r.kind == ProtocolRecord::Kind::Installed && r.protocol == VariablesReadySignalProtocolGuid) ++count;
  return count;
}

size_t EndOfDxeSignals(Platform &platform) {
  size_t count = 0;
  for (const auto &g : platform.Events().GroupSignals())
    if (g == EFI_END_OF_DXE_EVENT_GROUP_GUID) ++count;
  return count;
}

TEST(HandOffSignals, GivenOnceWhetherTheBootGaveThemOrNot) {
  struct Case {
    int bds_gives;  // bit 0: variables ready, bit 1: end of DXE
  };
  for (const Case c : {Case{0}, Case{1}, Case{2}, Case{3}}) {
    SCOPED_TRACE("BdsGives " + std::to_string(c.bds_gives));
    const Scenario scenario = ParseScenario(
        R"({"drivers": ["BootManagerDxe"], "variables": [{"name": "BdsGives", "guid": "0b5d1e7a-3c42-4e9b-8f61-2a7c90d41358", "u8": )" +
        std::to_string(c.bds_gives) + "}]}");
    Machine machine(
        ReadMachineInputs(scenario, {FW_SIGNALLING_BDS_DIR, false, FW_OUT_DIR, FW_SOURCE_DIR "/scenarios"}));
    machine.DispatchDrivers();
    ASSERT_TRUE(machine.Record().all_started);
    machine.RunBdsEntry();
    ASSERT_TRUE(machine.Record().bds_found);
    EXPECT_EQ(VariablesReadyInstalls(machine.Platform()), (c.bds_gives & 1) ? 1u : 0u);
    EXPECT_EQ(EndOfDxeSignals(machine.Platform()), (c.bds_gives & 2) ? 1u : 0u);

    EXPECT_EQ(machine.SignalVariablesReady(), (c.bds_gives & 1) == 0);
    EXPECT_EQ(machine.SignalEndOfDxe(), (c.bds_gives & 2) == 0);
    EXPECT_EQ(VariablesReadyInstalls(machine.Platform()), 1u);
    EXPECT_EQ(EndOfDxeSignals(machine.Platform()), 1u);
    // Asked again, the machine sees its own signals.
    EXPECT_FALSE(machine.SignalVariablesReady());
    EXPECT_FALSE(machine.SignalEndOfDxe());
    EXPECT_EQ(EndOfDxeSignals(machine.Platform()), 1u);
  }
}

TEST(HandOffSignals, ABootLeavesThemToTheBootManager) {
  const Scenario scenario = ParseScenario(
      R"({"drivers": ["BootManagerDxe"], "variables": [{"name": "BdsGives", "guid": "0b5d1e7a-3c42-4e9b-8f61-2a7c90d41358", "u8": 0}]})");
  Machine machine(
      ReadMachineInputs(scenario, {FW_SIGNALLING_BDS_DIR, false, FW_OUT_DIR, FW_SOURCE_DIR "/scenarios"}));
  machine.Boot();
  ASSERT_TRUE(machine.Record().bds_found);
  EXPECT_EQ(VariablesReadyInstalls(machine.Platform()), 0u);
  EXPECT_EQ(EndOfDxeSignals(machine.Platform()), 0u);
}

}  // namespace
}  // namespace sim
