// The boot phase's fixed sequence of steps, composed from every area of the driver (core,
// platform, BIOS Guard): the composition root, the one file that includes them all.
#pragma once

#include "boot_manager/core/entry/bds_phase.h"

inline constexpr UINTN kBdsStepCount = 76;

// kBdsStepCount steps in order, then NULL.
extern const BdsStep BdsStepTable[kBdsStepCount + 1];

// Occupies two places of the table (steps 6 and 10).
void EmptyStep();
