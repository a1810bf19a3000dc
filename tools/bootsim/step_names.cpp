/*
 * Expands the driver's step list into a compile-time table of names and built flags, and answers
 * lookups by step number, which is one more than the array index.
 */
#include "tools/bootsim/step_names.h"

#include <array>

#include "boot_manager/step_list.h"

namespace bootsim {

namespace {
struct StepRow {
  std::string_view name;
  bool implemented;
};

#define BOOTSIM_STEP_ROW(Number, Step, Implemented) StepRow{#Step, BDS_STEP_IS_BUILT(Implemented) != 0},
// More rows than kBootStepCount would not compile; fewer would leave the last rows with an empty
// name and false.
constexpr std::array<StepRow, kBootStepCount> kRows = {BDS_STEP_ROWS(BOOTSIM_STEP_ROW)};
#undef BOOTSIM_STEP_ROW

// Copies the names out of the rows, because a span of names needs them contiguous, without the
// flags between.
constexpr std::array<std::string_view, kBootStepCount> Names() {
  std::array<std::string_view, kBootStepCount> names{};
  for (size_t i = 0; i < names.size(); ++i) names[i] = kRows[i].name;
  return names;
}
constexpr std::array<std::string_view, kBootStepCount> kNames = Names();
}  // namespace

std::span<const std::string_view> BootStepNames() {
  return kNames;
}

std::string_view BootStepName(int step) {
  if (step < 1 || step > kBootStepCount) return {};
  return kNames[static_cast<size_t>(step - 1)];
}

bool BootStepImplemented(int step) {
  if (step < 1 || step > kBootStepCount) return false;
  return kRows[static_cast<size_t>(step - 1)].implemented;
}

int ImplementedBootStepCount() {
  int count = 0;
  for (const StepRow &row : kRows) count += row.implemented ? 1 : 0;
  return count;
}

}  // namespace bootsim
