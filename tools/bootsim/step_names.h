// The names of the boot manager's 76 boot-phase steps, by position in its step table, and whether
// each is built yet. The progress call numbered N precedes step N, so counting progress calls is
// how the tool knows which step runs; real .efi binaries carry no names, so the rows come from the
// driver's own step list at build time.
#pragma once

#include <span>
#include <string_view>

namespace bootsim {

inline constexpr int kBootStepCount = 76;

// Index 0 is step 1.
std::span<const std::string_view> BootStepNames();
// "" for a number outside 1..76.
std::string_view BootStepName(int step);
// False for a step whose body does nothing yet, and for a number outside 1..76.
bool BootStepImplemented(int step);
int ImplementedBootStepCount();

}  // namespace bootsim
