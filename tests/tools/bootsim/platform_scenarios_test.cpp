// The scenarios of the consoles, driver options, deferred images and the boot engine, booted with
// the host modules: which step loaded which image, with what verdict, and what was started and
// unloaded; the real binaries give the same reports (the two-way test).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "firmware_support/uefi/protocols/console_ready.h"
#include "firmware_support/uefi/protocols/graphics_output.h"
#include "tools/bootsim/boot_run.h"

namespace bootsim {
namespace {

constexpr EFI_STATUS kNotStarted = 1;  // no start status

struct Load {
  int step;
  std::string file;  // the path's last node, e.g. "\\EFI\\Drivers\\Storage.efi"
  EFI_STATUS load;
  EFI_STATUS start;  // kNotStarted: not started
  bool unloaded;
};

struct Case {
  const char *scenario;
  std::vector<Load> loads;  // the step images of steps 14 to 75 (76 boots from BootOrder)
};

void PrintTo(const Case &c, std::ostream *out) {
  *out << c.scenario;
}

BootOutcome Boot(const std::string &name) {
  BootInput input;
  input.scenario_path = std::string(BOOTSIM_SOURCE_DIR) + "/scenarios/" + name + ".json";
  std::ifstream in(input.scenario_path);
  std::stringstream text;
  text << in.rdbuf();
  input.scenario = sim::ParseScenario(text.str());
  input.drivers_dir = BOOTSIM_DRIVER_DIR;
  input.binaries_dir = BOOTSIM_EFI_DIR;
  return RunBoot(input);
}

class PlatformScenario : public ::testing::TestWithParam<Case> {};

const std::string kDeferred = "\\EFI\\Drivers\\RemovableDxe.efi";
const std::string kLateDriver = "FvFile(7D3E5A10-2B4C-4F61-9E8A-1C5D3B704296)";
const std::string kOsLoader = "\\EFI\\BOOT\\BOOTX64.EFI";

TEST_P(PlatformScenario, StepsLoadWhatThePolicySays) {
  const Case &c = GetParam();
  BootOutcome outcome;
  try {
    outcome = Boot(c.scenario);
  } catch (const BootSetupError &e) {
    GTEST_SKIP() << e.what();  // the test applications come from the EFI build
  }
  const Report &r = outcome.report;
  ASSERT_TRUE(outcome.boot_ran);
  ASSERT_EQ(r.progress_calls, 76);
  EXPECT_TRUE(r.misuse.empty()) << r.misuse.front();
  std::vector<std::string> got, want;
  for (const auto &e : r.timeline.entries) {
    if (e.phase.kind != sim::BootPhase::kStep || e.phase.step < 14 || e.phase.step > 75) continue;
    for (const auto &i : e.images) {
      const size_t slash = i.path.rfind(")/");
      got.push_back(std::to_string(e.phase.step) + " " +
                    (slash == std::string::npos ? i.path : i.path.substr(slash + 2)) + " load " +
                    std::to_string(i.load_status) + " start " +
                    (i.start_status ? std::to_string(*i.start_status) : "-") +
                    (i.unloaded ? " unloaded" : ""));
    }
  }
  for (const auto &l : c.loads)
    want.push_back(std::to_string(l.step) + " " + l.file + " load " + std::to_string(l.load) + " start " +
                   (l.start == kNotStarted ? "-" : std::to_string(l.start)) +
                   (l.unloaded ? " unloaded" : ""));
  EXPECT_EQ(got, want);
  // Whatever the options did, the boot manager gave the hand-off signals itself, in order.
  ASSERT_EQ(r.timeline.signals.size(), 3u);
  EXPECT_EQ(r.timeline.signals[0].phase, sim::BootPhase::Step(5));
  EXPECT_EQ(r.timeline.signals[1].phase, sim::BootPhase::Step(13));
  EXPECT_EQ(r.timeline.signals[2].phase, sim::BootPhase::Step(13));
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, PlatformScenario,
    ::testing::Values(
        // Secure Boot on, boot mode 0: the deferred driver at step 14, Driver0001 at 35, the SysPrep
        // application at 39 (an application is unloaded when it returns), the late driver at 43.
        Case{"laptop",
             {{14, kDeferred, EFI_SUCCESS, EFI_SUCCESS, false},
              {35, "\\EFI\\Drivers\\Storage.efi", EFI_SUCCESS, EFI_SUCCESS, false},
              {39, "\\EFI\\Tools\\Prepare.efi", EFI_SUCCESS, EFI_SUCCESS, true},
              {43, kLateDriver, EFI_SUCCESS, EFI_SUCCESS, false}}},
        // A flash update: neither option runs, even with Secure Boot on.
        Case{"flash_update_boot",
             {{14, kDeferred, EFI_SUCCESS, EFI_SUCCESS, false},
              {43, kLateDriver, EFI_SUCCESS, EFI_SUCCESS, false}}},
        // Secure Boot off: the options do not run; the unsigned deferred driver is allowed.
        Case{"driver_options_secure_boot_off",
             {{14, kDeferred, EFI_SUCCESS, EFI_SUCCESS, false},
              {43, kLateDriver, EFI_SUCCESS, EFI_SUCCESS, false}}},
        // DriverOrder 3, 2, 1: the application is loaded, not started and unloaded again (not
        // left behind every boot); the inactive option is not loaded; the driver runs.
        Case{"driver_options",
             {{14, kDeferred, EFI_SUCCESS, EFI_SUCCESS, false},
              {35, "\\EFI\\Tools\\NotADriver.efi", EFI_SUCCESS, kNotStarted, true},
              {35, "\\EFI\\Drivers\\Storage.efi", EFI_SUCCESS, EFI_SUCCESS, false},
              {43, kLateDriver, EFI_SUCCESS, EFI_SUCCESS, false}}},
        // Refused again by the image-load policy: unloaded; refused by the verifier: no image; the
        // next one is still loaded.
        Case{"deferred_refused",
             {{14, "\\EFI\\Drivers\\Blocked.efi", EFI_SECURITY_VIOLATION, kNotStarted, true},
              {14, "\\EFI\\Drivers\\Unsigned.efi", EFI_ACCESS_DENIED, kNotStarted, false},
              {14, kDeferred, EFI_SUCCESS, EFI_SUCCESS, false},
              {43, kLateDriver, EFI_SUCCESS, EFI_SUCCESS, false}}},
        // The boot engine boots the OS loader at step 75.
        Case{"boot_engine",
             {{14, kDeferred, EFI_SUCCESS, EFI_SUCCESS, false},
              {43, kLateDriver, EFI_SUCCESS, EFI_SUCCESS, false},
              {75, kOsLoader, EFI_SUCCESS, EFI_SUCCESS, true}}}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.scenario); });

// The consoles of the boot engine scenario: the PS/2 keyboard and the USB keyboard in ConIn, the
// display in ConOut and ErrOut, written at step 36; the floppy controller without a drive taken
// away at step 33; the boot engine's one run.
TEST(PlatformScenarioConsoles, VariablesNameTheDevicesFoundAndTheEmptyFloppyGoes) {
  BootOutcome outcome;
  try {
    outcome = Boot("boot_engine");
  } catch (const BootSetupError &e) {
    GTEST_SKIP() << e.what();
  }
  const Report &r = outcome.report;
  auto instances = [&](const std::string &name) {
    for (const auto &v : r.variables)
      if (v.name == name && v.after) {
        EXPECT_EQ(v.last_written, sim::BootPhase::Step(36)) << name;
        int count = 1;
        const Bytes &d = v.after->data;
        for (size_t i = 0; i + 4 <= d.size();) {
          const size_t length = d[i + 2] | (d[i + 3] << 8);
          if (length < 4) return -1;
          if (d[i] == 0x7F && d[i + 1] == 0x01) ++count;
          i += length;
        }
        return count;
      }
    return 0;
  };
  EXPECT_EQ(instances("ConIn"), 2);
  EXPECT_EQ(instances("ConOut"), 1);
  EXPECT_EQ(instances("ErrOut"), 1);
  int floppy_gone = 0;
  for (const auto &p : r.protocols)
    if (p.kind == ProtocolEvent::kUninstalled && p.phase == sim::BootPhase::Step(33)) ++floppy_gone;
  EXPECT_EQ(floppy_gone, 1) << "the floppy controller's device path, and nothing else";
  // The boot engine ran once and booted the first option it tried.
  ASSERT_EQ(r.platform_firmware.boot_engine_runs, 1);
  ASSERT_EQ(r.platform_firmware.boot_engine_attempts.size(), 1u);
  EXPECT_EQ(r.platform_firmware.boot_engine_attempts[0].what, "Boot0001");
  EXPECT_EQ(r.platform_firmware.boot_engine_attempts[0].start_status, EFI_SUCCESS);
  EXPECT_TRUE(r.platform_firmware.consoles);
}

// The laptop's consoles come up in the boot manager's order: the display's output at step 23,
// its ready marker at 25, the PS/2 keyboard at 27 and its marker at 31.
TEST(PlatformScenarioConsoles, LaptopConsolesComeUpInOrder) {
  BootOutcome outcome;
  try {
    outcome = Boot("laptop");
  } catch (const BootSetupError &e) {
    GTEST_SKIP() << e.what();
  }
  auto first_install = [&](const EFI_GUID &guid) {
    for (const auto &e : outcome.report.timeline.entries)
      for (const auto &g : e.protocols_installed)
        if (g == guid) return e.phase;
    return sim::BootPhase{};
  };
  EXPECT_EQ(first_install(EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID), sim::BootPhase::Step(23));
  EXPECT_EQ(first_install(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID), sim::BootPhase::Step(23));
  EXPECT_EQ(first_install(ConOutReadyGuid), sim::BootPhase::Step(25));
  EXPECT_EQ(first_install(EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID), sim::BootPhase::Step(27));
  EXPECT_EQ(first_install(ConInReadyGuid), sim::BootPhase::Step(31));
}

}  // namespace
}  // namespace bootsim
