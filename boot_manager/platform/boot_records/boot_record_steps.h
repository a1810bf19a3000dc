// The platform's boot-record steps and the fast-boot decision.
#pragma once

// When FastBootPolicyProtocol is present and enabled, reads "Setup" and runs the fast-boot condition
// checks; all true: the fast-boot path; otherwise the normal-path hooks. (fast_boot_decision.cpp)
void DecideFastBoot();

// Creates "BootState" when it is missing and calls the platform's boot-state service.
// (boot_state.cpp)
void RecordBootStateAndPlatformHook();

// Reads BootNext and notes a legacy category type that it names; marks every legacy category
// option as the firmware's own. (boot_next_retarget.cpp)
void ScanBootNextTarget();

// Points BootNext at the option of the noted legacy category. (boot_next_retarget.cpp)
void RetargetBootNext();
