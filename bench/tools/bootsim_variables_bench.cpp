// What bootsim does per scenario variable, at 1k and 40k variables: the scenario read (JSON,
// duplicate checks), the store loaded, every variable read back and rewritten, and one walk of
// GetNextVariableName. Prints the time per variable at both sizes and their ratio; the cost is
// linear or n log n when the ratio stays near 1 (target at most 2).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "platform_sim/machine/scenario.h"
#include "platform_sim/variables/variable_store.h"

namespace {

std::string ScenarioText(int variables) {
  std::string text = "{\"name\": \"bench\", \"variables\": [";
  char entry[160];
  for (int i = 0; i < variables; ++i) {
    std::snprintf(entry, sizeof entry,
                  "%s{\"name\": \"Bench%05d\", \"guid\": \"7d4a1f3e-2b6c-4e8a-9f01-23456789abcd\", "
                  "\"hex\": \"%08x\"}",
                  i ? ", " : "", i, i);
    text += entry;
  }
  return text + "]}";
}

void BootsimVariables(benchmark::State &state) {
  const int count = static_cast<int>(state.range(0));
  const std::string text = ScenarioText(count);
  for (auto _ : state) {
    const sim::Scenario scenario = sim::ParseScenario(text);
    sim::VariableStore store(sim::VariableStoreLimits{1ull << 32, 1ull << 32, 32 * 1024, 64});
    for (const sim::ScenarioVariable &v : scenario.variables)
      store.Load({std::u16string(v.name.begin(), v.name.end()), v.guid, v.attributes, v.data});
    UINT8 data[64];
    for (const sim::ScenarioVariable &v : scenario.variables) {
      const std::u16string name(v.name.begin(), v.name.end());
      UINTN size = sizeof data;
      UINT32 attributes = 0;
      benchmark::DoNotOptimize(store.GetVariable(name.c_str(), &v.guid, &attributes, &size, data));
      data[0] ^= 1;
      benchmark::DoNotOptimize(store.SetVariable(name.c_str(), &v.guid, attributes, size, data));
    }
    CHAR16 name[64] = {0};
    EFI_GUID guid{};
    for (;;) {
      UINTN size = sizeof name;
      if (store.GetNextVariableName(&size, name, &guid) != EFI_SUCCESS) break;
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
}

BENCHMARK(BootsimVariables)->Arg(1000)->Arg(40000)->Unit(benchmark::kMillisecond);

class PerVariableReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintPerVariable() const {
    const auto small = times_.find("BootsimVariables/1000"), large = times_.find("BootsimVariables/40000");
    if (small == times_.end() || large == times_.end()) return;
    const double per_small = small->second * 1e6 / 1000, per_large = large->second * 1e6 / 40000;
    std::printf("time per variable at  1000 variables: %8.1f ns\n", per_small);
    std::printf("time per variable at 40000 variables: %8.1f ns\n", per_large);
    std::printf("ratio %-40s %.2f (target <= 2.00)\n", "per variable 40k / 1k", per_large / per_small);
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  PerVariableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintPerVariable();
  benchmark::Shutdown();
  return 0;
}
