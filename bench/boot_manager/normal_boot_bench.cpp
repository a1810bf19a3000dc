// A whole normal boot of the laptop scenario with the real .efi files, in process (the drivers
// dispatched, the BDS entry and its 76 steps, the OS loader test application started), as boots
// per second, and as a ratio to the same machine whose boot manager has every step a no-op
// (test_apps/BootManagerSequencerDxe.efi in BootManagerDxe's place: the sequencer alone), both
// measured in this run, best of each. Goals: a normal boot under 50 ms of wall time on one core;
// the whole boot at most 5x the sequencer-only boot (the steps' own work within that). Run from
// the release build:
//   build/host/bin/normal_boot_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform_sim/machine/machine.h"
#include "platform_sim/machine/read_file.h"
#include "platform_sim/platform.h"

namespace {

constexpr double kBootGoalSeconds = 0.050;
constexpr double kRatioGoal = 5.0;

struct Best {
  double seconds = 1e9;
  bool Measured() const { return seconds < 1e9; }
};
Best gNormal, gSequencer;
std::string gProblem;  // why a figure is missing or not to be trusted

sim::Scenario Laptop() {
  std::ifstream in(FW_SOURCE_DIR "/scenarios/laptop.json");
  std::stringstream text;
  text << in.rdbuf();
  return sim::ParseScenario(text.str());
}

// The laptop with the real binaries; with `sequencer_only` the boot manager's image is the one
// with empty steps, in the same volume file.
std::unique_ptr<sim::Machine> BuildLaptop(bool sequencer_only) {
  sim::MachineInputs inputs =
      sim::ReadMachineInputs(Laptop(), {FW_DRIVER_DIR, true, FW_OUT_DIR, FW_SOURCE_DIR "/scenarios"});
  if (sequencer_only) {
    const std::string file = FW_OUT_DIR "/test_apps/BootManagerSequencerDxe.efi";
    for (size_t i = 0; i < inputs.scenario.drivers.size(); ++i)
      if (inputs.scenario.drivers[i] == "BootManagerDxe") {
        std::string error;
        if (!sim::ReadFile(file, inputs.drivers[i].image, error)) throw sim::MachineError(error);
        inputs.drivers[i].file = file;
      }
  }
  return std::make_unique<sim::Machine>(std::move(inputs));
}

void BootLaptop(benchmark::State &state, bool sequencer_only, Best &best) {
  std::unique_ptr<sim::Machine> machine;
  try {
    machine = BuildLaptop(sequencer_only);
  } catch (const std::exception &e) {
    gProblem = e.what();
    state.SkipWithError(e.what());
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    machine->Reset();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    machine->Boot();
    best.seconds = std::min(best.seconds,
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  const sim::BootRecord &record = machine->Record();
  if (record.progress_calls != 76 || !record.notes.empty() || !machine->Platform().Misuse().Empty()) {
    gProblem =
        std::string(sequencer_only ? "sequencer-only" : "normal") +
        " boot did not run whole: " + std::to_string(record.progress_calls) + " progress calls" +
        (record.notes.empty() ? "" : ", " + record.notes.front()) +
        (machine->Platform().Misuse().Empty() ? "" : ", misuse: " + machine->Platform().Misuse().Text());
    state.SkipWithError(gProblem.c_str());
  }
  state.counters["boots_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void NormalBoot(benchmark::State &state) {
  BootLaptop(state, false, gNormal);
}
void SequencerOnlyBoot(benchmark::State &state) {
  BootLaptop(state, true, gSequencer);
}
BENCHMARK(NormalBoot)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SequencerOnlyBoot)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  int status = 0;
  if (!gProblem.empty()) {
    std::printf("\n%s\n", gProblem.c_str());
    status = 1;
  }
  if (gNormal.Measured() && gSequencer.Measured()) {
    const double ratio = gNormal.seconds / gSequencer.seconds;
    std::printf("\nlaptop, real binaries, best of each:\n");
    std::printf("  normal boot          %8.3f ms  %8.0f boots/s  (goal < %.0f ms)%s\n", gNormal.seconds * 1e3,
                1.0 / gNormal.seconds, kBootGoalSeconds * 1e3,
                gNormal.seconds < kBootGoalSeconds ? "" : "  OVER GOAL");
    std::printf("  sequencer only       %8.3f ms  %8.0f boots/s\n", gSequencer.seconds * 1e3,
                1.0 / gSequencer.seconds);
    std::printf("  ratio                %8.2fx  (goal <= %.1fx)%s\n", ratio, kRatioGoal,
                ratio <= kRatioGoal ? "" : "  OVER GOAL");
    std::printf("  steps' own work      %8.3f ms\n", (gNormal.seconds - gSequencer.seconds) * 1e3);
    if (gNormal.seconds >= kBootGoalSeconds || ratio > kRatioGoal) status = 1;
  }
  return status;
}
