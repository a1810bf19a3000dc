// bootsim: boots the simulated laptop of a scenario and prints the boot report.

#include <cstdio>
#include <iostream>
#include <optional>

#include "platform_sim/machine/scenario.h"
#include "platform_sim/variables/efivarfs.h"
#include "tools/bootsim/boot_run.h"
#include "tools/bootsim/command_line.h"
#include "tools/bootsim/extra_disks.h"
#include "tools/bootsim/repeated_boots.h"
#include "tools/bootsim/report_format.h"
#include "tools/common/output_file.h"
#include "tools/common/read_file.h"

namespace {

// 0 when every boot ran, 1 when at least one did not, 2 when an input or output could not be used
// or an exception escaped Run.
constexpr int kExitOk = 0, kExitRefused = 1, kExitBadInput = 2;

int BadInput(const std::string &message) {
  std::cerr << "bootsim: " << message << "\n";
  return kExitBadInput;
}

// Inputs and output targets are checked before RunBoots. Whether each boot ran is looked at last,
// so the report and the requested files are still written for a boot that did not.
int Run(int argc, char **argv) {
  using namespace bootsim;
  Options options;
  // A value here is the exit code of a command line that leaves nothing to boot.
  if (std::optional<int> done = ParseCommandLine(argc, argv, options)) return *done;

  const std::string scenario_path = ResolveScenarioPath(options, BOOTSIM_SOURCE_DIR);
  std::vector<uint8_t> text;
  std::string read_error;
  if (!tools::ReadFile(scenario_path, text, read_error, tools::kScenarioFileLimit))
    return BadInput(read_error);

  sim::Scenario scenario;
  try {
    scenario = sim::ParseScenario(std::string(text.begin(), text.end()));
  } catch (const sim::ScenarioError &e) {
    return BadInput(scenario_path + ": " + e.what());
  }

  try {
    AddExtraDisks(scenario, options.disk_images, options.esp_dir);
  } catch (const ExtraDiskError &e) {
    return BadInput(e.what());
  }

  std::vector<sim::Variable> imported;
  std::vector<std::string> skipped;
  // Without --vars both lists stay empty and no variable is imported.
  if (options.vars_dir) {
    sim::EfivarfsDirectory read = sim::ReadEfivarfs(*options.vars_dir);
    if (!read.ok) return BadInput("--vars: " + read.error);
    imported = std::move(read.variables);
    skipped = std::move(read.skipped);
  }
  // Refused before the boot, so that nothing runs for a result that cannot be kept.
  if (options.vars_out_dir)
    if (std::string fault = sim::EfivarfsWriteTargetFault(*options.vars_out_dir); !fault.empty())
      return BadInput("--vars-out: " + *options.vars_out_dir + ": " + fault);

  if (options.flash_out && !scenario.bios_guard)
    return BadInput("--flash-out: the scenario has no bios_guard update, so no simulated SPI flash");
  std::optional<tools::OutputFile> flash_out;
  // Resolved before the boots but written after them, so an unusable path costs no boot.
  if (options.flash_out) {
    std::string fault;
    flash_out = tools::ResolveOutput(*options.flash_out, tools::NewFileMode(), fault);
    if (!flash_out) return BadInput("--flash-out: " + fault);
  }
  std::vector<BootOutcome> outcomes;
  try {
    outcomes = RunBoots({scenario, scenario_path, imported, options.drivers_dir.value_or(BOOTSIM_DRIVER_DIR),
                         options.real_binaries, options.binaries_dir.value_or(BOOTSIM_BINARY_DIR)},
                        options.boots);
  } catch (const BootSetupError &e) {
    return BadInput(e.what());
  }
  // RunBoots is not given the skipped file names, so they go into each report here, before
  // anything is formatted.
  for (BootOutcome &o : outcomes) o.report.platform.skipped_variable_files = skipped;
  // --vars-out and --flash-out take the state after the last boot. back() needs at least one
  // outcome, so options.boots must be 1 or more.
  const BootOutcome &outcome = outcomes.back();
  // One boot prints the bare report; several put the reports in a list with a summary, so the JSON
  // has a different top level.
  if (outcomes.size() == 1) {
    if (options.json) {
      std::cout << ReportToJson(outcome.report).dump(2) << "\n";
    } else {
      std::cout << FormatReportText(outcome.report);
    }
  } else if (options.json) {
    std::cout << BootsToJson(outcomes).dump(2) << "\n";
  } else {
    std::cout << FormatBootsText(outcomes);
  }
  // Flushed so the report is out before the writes below, whose failure goes to stderr and turns
  // the exit code into 2.
  std::cout.flush();
  if (options.vars_out_dir) {
    // Only what survives a reset; the file of a variable deleted during the boot goes too, so
    // the next boot does not see it.
    const sim::EfivarfsResult written = sim::WriteEfivarfs(outcome.final_variables, *options.vars_out_dir,
                                                           {.non_volatile_only = true, .remove_stale = true});
    if (!written.ok) return BadInput("--vars-out: the final variables were not written: " + written.error);
  }
  if (flash_out) {
    std::string fault;
    if (!tools::WriteWhole(*flash_out, outcome.bios_guard_flash, fault)) return BadInput("--flash-out: " + fault);
  }
  // One boot that did not run is enough: if only the second of three did not, the exit code is 1.
  for (const BootOutcome &o : outcomes)
    if (!o.boot_ran) return kExitRefused;
  return kExitOk;
}

}  // namespace

int main(int argc, char **argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception &e) {
    std::cerr << "bootsim: internal error: " << e.what() << "\n";
    return kExitBadInput;
  }
}
