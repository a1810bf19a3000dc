// One machine booted, reset and booted again gives the same report, text and JSON, with the host
// modules and with the real .efi files: a reset leaves nothing of the first boot behind, the
// parts bootsim adds (the BIOS Guard update and its flash) included.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/bootsim/boot_run.h"
#include "tools/bootsim/report_format.h"

namespace bootsim {
namespace {

namespace fs = std::filesystem;

struct Case {
  const char *scenario;
  bool real_binaries;
};

void PrintTo(const Case &c, std::ostream *out) {
  *out << c.scenario << (c.real_binaries ? " with the real binaries" : " with the host modules");
}

class RepeatedBoot : public ::testing::TestWithParam<Case> {};

std::string Reports(const BootOutcome &outcome) {
  return FormatReportText(outcome.report) + ReportToJson(outcome.report).dump(2);
}

TEST_P(RepeatedBoot, ResetMachineBootsAsBuilt) {
  const Case c = GetParam();
  BootInput input;
  input.scenario_path = std::string(BOOTSIM_SOURCE_DIR) + "/scenarios/" + c.scenario + ".json";
  std::ifstream in(input.scenario_path);
  std::stringstream text;
  text << in.rdbuf();
  input.scenario = sim::ParseScenario(text.str());
  input.drivers_dir = BOOTSIM_DRIVER_DIR;
  input.real_binaries = c.real_binaries;
  input.binaries_dir = BOOTSIM_EFI_DIR;
  std::unique_ptr<sim::Machine> machine;
  try {
    machine = BuildMachine(input);
  } catch (const sim::MachineError &e) {
    // The .efi files and test applications come from the EFI build.
    GTEST_SKIP() << e.what();
  }
  const BootOutcome first = BootMachine(input, *machine);
  ASSERT_TRUE(first.boot_ran);
  ASSERT_EQ(first.report.progress_calls, 76);
  machine->Reset();
  const BootOutcome second = BootMachine(input, *machine);
  EXPECT_EQ(Reports(second), Reports(first));
}

INSTANTIATE_TEST_SUITE_P(Scenarios, RepeatedBoot,
                         ::testing::Values(Case{"laptop", false}, Case{"laptop", true},
                                           Case{"usb_stick", false}, Case{"usb_stick", true},
                                           Case{"secure_boot", false}, Case{"secure_boot", true},
                                           Case{"bios_guard_update", false}, Case{"bios_guard_update", true},
                                           Case{"boot_engine", false}, Case{"boot_engine", true}),
                         [](const ::testing::TestParamInfo<Case> &info) {
                           return std::string(info.param.scenario) +
                                  (info.param.real_binaries ? "_real_binaries" : "_host_modules");
                         });

}  // namespace
}  // namespace bootsim
