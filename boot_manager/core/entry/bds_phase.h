// The boot-device-selection phase's machinery: what runs before the first step, and the walk over a
// step table. The table itself is composed above core (boot_manager/step_table.h).
#pragma once

#include "firmware_support/uefi/base.h"

// A step takes no argument; whatever it does, the sequence goes on with the next one.
using BdsStep = void (*)();

// Prepares the module-wide values the steps read: the first-boot Timeout, the boot-performance
// stamp watch, AllHandlesAtEntry, the boot mode and DriverOptionPolicy, the step-progress service.
void PrepareBdsPhase();

// Pieces of PrepareBdsPhase, in the order it runs them.
void CreateTimeoutOnFirstBoot();
void TakeAllHandlesAtEntry();
void TakeBootMode();
void LocateStepProgress();

// Runs Table up to its NULL entry, calling the step-progress service before each step.
void RunBdsSteps(const BdsStep *Table);
