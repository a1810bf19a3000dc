// Repeated boots of one machine, as a variable fuzzer runs them: the cost of Machine::Reset
// against building the machine from its files and against one boot, all measured in this run
// (best of several rounds each), for the laptop scenario with the host modules and with the real
// .efi files. Target: a reset costs at most a boot, so repeated boots spend their time booting.
// Run from the release build:
//   build/host/bin/machine_reset_bench
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform_sim/machine/machine.h"

namespace {

constexpr int kRounds = 20;
constexpr double kTarget = 1.0;

double Best(const std::function<void()> &setup, const std::function<void()> &timed) {
  double best = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    setup();
    const auto start = std::chrono::steady_clock::now();
    timed();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main() {
  std::ifstream in(FW_SOURCE_DIR "/scenarios/laptop.json");
  std::stringstream text;
  text << in.rdbuf();
  const sim::Scenario scenario = sim::ParseScenario(text.str());
  int status = 0;
  for (const bool real_binaries : {false, true}) {
    const sim::MachineFiles files{FW_DRIVER_DIR, real_binaries, FW_OUT_DIR, FW_SOURCE_DIR "/scenarios"};
    const char *name = real_binaries ? "real binaries" : "host modules";
    std::unique_ptr<sim::Machine> machine;
    try {
      machine = std::make_unique<sim::Machine>(sim::ReadMachineInputs(scenario, files));
    } catch (const sim::MachineError &e) {
      printf("%-13s  skipped: %s\n", name, e.what());
      continue;
    }
    const double build =
        Best([&] { machine.reset(); },
             [&] { machine = std::make_unique<sim::Machine>(sim::ReadMachineInputs(scenario, files)); });
    const double boot = Best([&] { machine->Reset(); }, [&] { machine->Boot(); });
    const double reset = Best([&] { machine->Boot(); }, [&] { machine->Reset(); });
    const double ratio = reset / boot;
    printf(
        "%-13s  build from files %.3f ms, boot %.3f ms, reset %.3f ms (%.2fx a boot, target <= %.2fx)%s; "
        "%.0f boots per second with a reset each\n",
        name, build * 1e3, boot * 1e3, reset * 1e3, ratio, kTarget, ratio <= kTarget ? "" : "  OVER TARGET",
        1.0 / (boot + reset));
    if (ratio > kTarget) status = 1;
  }
  return status;
}
