// The fast path's saving as a figure: the fast-boot scenario booted twice in a row (the first
// boot normal, leaving the records; the second fast), and the simulated time from the BDS entry
// to the start of the boot loader on each. Prints both and their ratio; the fast path is worth
// taking while the ratio stays below 1 (target at most 0.75 for this laptop). The host time of
// the two boots is what the benchmark loop measures.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform_sim/machine/scenario.h"
#include "tools/bootsim/repeated_boots.h"

namespace {

struct Times {
  double normal_ms = 0, fast_ms = 0;
  bool fast_taken = false;
};
Times gTimes;

bootsim::BootInput Input() {
  bootsim::BootInput input;
  input.scenario_path = std::string(BOOTSIM_SOURCE_DIR) + "/scenarios/fast_boot.json";
  std::ifstream in(input.scenario_path);
  std::stringstream text;
  text << in.rdbuf();
  input.scenario = sim::ParseScenario(text.str());
  input.drivers_dir = BOOTSIM_DRIVER_DIR;
  input.binaries_dir = BOOTSIM_BINARY_DIR;
  return input;
}

double LoaderMs(const bootsim::BootOutcome &o) {
  const auto &fb = o.report.fast_boot;
  return fb && fb->loader_start_us ? static_cast<double>(*fb->loader_start_us) / 1000.0 : 0.0;
}

void FastAndNormalBoot(benchmark::State &state) {
  const bootsim::BootInput input = Input();
  for (auto _ : state) {
    const std::vector<bootsim::BootOutcome> boots = bootsim::RunBoots(input, 2);
    gTimes.normal_ms = LoaderMs(boots[0]);
    gTimes.fast_ms = LoaderMs(boots[1]);
    gTimes.fast_taken = boots[1].report.fast_boot && boots[1].report.fast_boot->path == "fast";
  }
  state.counters["normal_ms"] = gTimes.normal_ms;
  state.counters["fast_ms"] = gTimes.fast_ms;
}

BENCHMARK(FastAndNormalBoot)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("simulated time to the boot loader, normal path: %8.3f ms\n", gTimes.normal_ms);
  std::printf("simulated time to the boot loader, fast path:   %8.3f ms%s\n", gTimes.fast_ms,
              gTimes.fast_taken ? "" : " (the second boot did not go fast)");
  if (gTimes.normal_ms > 0)
    std::printf("ratio %-40s %.2f (target <= 0.75)\n", "fast / normal", gTimes.fast_ms / gTimes.normal_ms);
  return 0;
}
