// The boot phase's fixed sequence of steps. Each step takes no argument; whatever it does, the
// sequence goes on with the next one.
#pragma once

#include "firmware_support/uefi/base.h"

using BdsStep = void (*)();

inline constexpr UINTN kBdsStepCount = 76;

// kBdsStepCount steps in order, then NULL.
extern const BdsStep BdsStepTable[kBdsStepCount + 1];

// The step names, row for row with BdsStepTable, for reports.
extern const char *const BdsStepNames[kBdsStepCount];

// Occupies two places of the table (steps 6 and 10).
void EmptyStep();
