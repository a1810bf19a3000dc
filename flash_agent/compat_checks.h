// Compatibility steps STEP1 to STEP8 between the running firmware, this build's configuration and
// a new image, and the cross-flash policy (whitelist and firmware lock variable).
#pragma once

#include "flash_agent/agent_types.h"
#include "flash_agent/result_codes.h"

// Runs STEP1 to STEP8 on the running firmware's window (gAgent.Call) and `image`; fills the two
// records in gAgent.Call. Returns 0 or the first failure code.
UINT32 RunCompatibilitySteps(const UINT8 *image);

UINT32 CheckCrossFlashList(const UINT8 *image, const char *currentName, const char *imageName);
UINT32 IsCrossFlashUnlocked();
bool EnableFirmwarePrivileges();

// The new image's search window for "$BOOTEFI$" in the current mode.
void NewImageWindow(const UINT8 *image, const UINT8 **window, UINT32 *length);
