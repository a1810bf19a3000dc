// A booted machine reset to the state it was built in, and booted again: the platform's records
// of the second boot are those of the first.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <tuple>

#include "platform_sim/dxe/status_code.h"
#include "platform_sim/machine/machine.h"
#include "platform_sim/platform.h"
#include "platform_sim/variables/runtime_services.h"

namespace sim {
namespace {

// Boots one machine from laptop.json twice with a Reset between, and compares snapshots of its
// records. Trace takes a BootTrace as built, after the first boot, after the reset and after the
// second boot; the third must equal the first and the fourth the second.
Scenario ReadScenario(const std::string &name) {
  std::ifstream in(std::string(FW_SOURCE_DIR) + "/scenarios/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return ParseScenario(text.str());
}

// What a boot leaves in the platform's records, as far as a report shows it.
struct BootTrace {
  std::vector<std::pair<int, EFI_GUID>> protocols;  // kind, protocol
  std::vector<std::u16string> journal;
  std::vector<UINT32> status_codes;
  size_t resets = 0;
  std::vector<std::tuple<std::u16string, std::string, UINT32, Bytes>> variables;
  std::vector<EFI_STATUS> dispatch;
  int progress_calls = 0;
  std::vector<std::string> notes;
  size_t security_calls = 0;

  // Compares every field, so a field added to the struct joins the check once Trace fills it.
  bool operator==(const BootTrace &) const = default;
};

// The count of security calls is passed in because the test's own observer keeps it, not the
// machine.
BootTrace Trace(Machine &machine, size_t security_calls) {
  BootTrace t;
  Platform &p = machine.Platform();
  for (const auto &r : p.Handles().Records()) t.protocols.push_back({static_cast<int>(r.kind), r.protocol});
  for (const auto &c : p.Variables().Journal()) t.journal.push_back(c.name);
  for (const auto &s : p.StatusCodes().Reports()) t.status_codes.push_back(s.value);
  t.resets = p.Runtime().ResetLog().size();
  for (const auto &v : p.Variables().Variables())
    t.variables.emplace_back(v.name, GuidToString(v.guid), v.attributes, v.data);
  // A driver that never started has no start status, so its load status stands in.
  for (const auto &d : machine.Record().drivers) t.dispatch.push_back(d.start_status.value_or(d.load_status));
  t.progress_calls = machine.Record().progress_calls;
  t.notes = machine.Record().notes;
  t.security_calls = security_calls;
  return t;
}

TEST(MachineReset, BootsAgainFromTheStateItWasBuiltIn) {
  Machine machine(ReadMachineInputs(ReadScenario("laptop.json"),
                                    {FW_DRIVER_DIR, false, FW_OUT_DIR, FW_SOURCE_DIR "/scenarios"}));
  size_t security_calls = 0;
  machine.ObserveSecurityCalls([&](const SecurityCall &) { ++security_calls; });
  const BootTrace built = Trace(machine, 0);
  const DevicePathBytes volume = machine.FirmwareVolumePath();
  ASSERT_TRUE(built.journal.empty());

  machine.Boot();
  const BootTrace first = Trace(machine, security_calls);
  ASSERT_EQ(first.progress_calls, 76);
  ASSERT_FALSE(first.journal.empty()) << "the boot wrote no variable: nothing for the reset to undo";
  // Guards against a boot that leaves nothing behind, which would make the comparison after the
  // reset pass trivially.
  ASSERT_GT(first.protocols.size(), built.protocols.size());

  machine.Reset();
  // Reset can't clear the test's counter, and a leftover count would be added to the second
  // boot's.
  security_calls = 0;
  EXPECT_EQ(Trace(machine, 0), built);
  EXPECT_TRUE(machine.Record().drivers.empty());
  // The timeline is not part of BootTrace, so it is checked separately.
  EXPECT_TRUE(machine.Record().timeline.Marks().empty());
  EXPECT_EQ(machine.FirmwareVolumePath(), volume);

  machine.Boot();
  EXPECT_EQ(Trace(machine, security_calls), first);
}

}  // namespace
}  // namespace sim
