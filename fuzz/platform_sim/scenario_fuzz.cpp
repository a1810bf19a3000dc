// The scenario parser over arbitrary bytes: a scenario or a ScenarioError naming the
// field, nothing else (any other exception escapes and ends the run as a crash).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform_sim/machine/scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  try {
    const sim::Scenario scenario = sim::ParseScenario(text);
    (void)scenario;
  } catch (const sim::ScenarioError &e) {
    if (std::string(e.what()).find(": ") == std::string::npos) std::abort();  // "<field>: <fault>"
  }
  return 0;
}
