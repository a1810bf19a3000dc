// The platform's boot-record steps and the fast-boot decision.
#pragma once

// When FastBootPolicyProtocol is present and enabled, reads "Setup" and runs the fast-boot condition
// checks; all true: the fast-boot path; otherwise the normal-path hooks.
void DecideFastBoot();

// Creates "BootState" when it is missing and calls the platform's boot-state service.
void RecordBootStateAndPlatformHook();

// Reads BootNext and notes a legacy device type that it names.
void ScanBootNextTarget();

// Points BootNext at the option of the noted legacy device type.
void RetargetBootNext();
