// The variable fuzzer's speed on one core: runs of os_variables_fuzz's boot (reset, variables,
// boot, checks) per second on the laptop scenario, over the laptop's own variables and the
// options efibootmgr wrote, measured in this run (best of several rounds). Emulator-based UEFI
// fuzzers report a few hundred executions per second; the goal is 10,000. The ratio says what a
// run costs beyond its boot phase (the BDS entry, the steps themselves): target at most 2x. The
// shares of a run that went to the boot phase, to the machine's reset and to the rest (driver
// dispatch, variables, checks) say where to look next.
// Run from the release build:
//   build/host/bin/os_variable_boot_bench
#include <stdio.h>

#include <algorithm>
#include <chrono>

#include "fuzz/boot_manager/os_variable_boot.h"
#include "fuzz/boot_manager/os_variable_records.h"
#include "platform_sim/variables/efivarfs.h"

namespace {

constexpr int kRounds = 5;
constexpr int kRunsPerRound = 200;
constexpr double kGoalPerSecond = 10000;
constexpr double kTargetRatio = 2.0;

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

int main() {
  std::unique_ptr<fuzz::OsVariableBoot> boot;
  try {
    boot = std::make_unique<fuzz::OsVariableBoot>(fuzz::BuildsOwnFiles());
  } catch (const std::exception &e) {
    printf("skipped: %s\n", e.what());
    return 0;
  }
  const sim::EfivarfsDirectory efibootmgr =
      sim::ReadEfivarfs(fuzz::BuildsOwnFiles().source_dir + "/scenarios/vars/efibootmgr_laptop");
  std::vector<uint8_t> input;
  for (const auto &v : efibootmgr.variables)
    if (const auto record = fuzz::EncodeOsVariable(v)) input.insert(input.end(), record->begin(), record->end());
  const std::vector<std::vector<sim::Variable>> sets = {{}, fuzz::DecodeOsVariables(input.data(), input.size())};

  double best_run = 1e9, best_phase = 1e9;
  // Where the time of the fastest round went: the boot phase and the machine's reset, as shares
  // of its runs.
  double phase_share = 0, reset_share = 0;
  for (int round = 0; round < kRounds; ++round) {
    double phase = 0, reset = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRunsPerRound; ++i) {
      const fuzz::OsVariableBootResult result = boot->Run(sets[i % sets.size()]);
      if (!result.faults.empty()) {
        printf("a run failed: %s\n", result.faults.front().c_str());
        return 1;
      }
      phase += result.boot_phase_seconds;
      reset += result.reset_seconds;
    }
    const double total = Seconds(std::chrono::steady_clock::now() - start);
    if (total / kRunsPerRound < best_run) {
      best_run = total / kRunsPerRound;
      phase_share = phase / total;
      reset_share = reset / total;
    }
    best_phase = std::min(best_phase, phase / kRunsPerRound);
  }
  const double per_second = 1.0 / best_run;
  const double ratio = best_run / best_phase;
  printf("laptop, %d variable sets: %.0f runs per second on one core (goal >= %.0f)%s; a run %.3f ms, its boot "
         "phase %.3f ms (%.2fx, target <= %.2fx)%s; of a run: boot phase %.0f%%, reset %.0f%%, the rest %.0f%%\n",
         static_cast<int>(sets.size()), per_second, kGoalPerSecond, per_second >= kGoalPerSecond ? "" : "  BELOW GOAL",
         best_run * 1e3, best_phase * 1e3, ratio, kTargetRatio, ratio <= kTargetRatio ? "" : "  OVER TARGET",
         phase_share * 100, reset_share * 100, (1 - phase_share - reset_share) * 100);
  return ratio <= kTargetRatio ? 0 : 1;
}
