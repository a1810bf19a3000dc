// The check-and-update sequence: per-call set-up and release, the STEP9 dispatch and the region pass.
#pragma once

#include "flash_agent/agent_types.h"
#include "flash_agent/result_codes.h"

constexpr UINT16 kSwSmiPort = 0xB2;

UINT32 initialize_parameters();
UINT32 update_bios_firmware_core(const UINT8 *image);
void RegionPass(const UINT8 *image);
// Frees the call's transfer and descriptor buffers and the flash data.
void ReleaseCallResources();

// The begin and end commands of the region pass (also sent by the read-back).
void SendRegionCommand(UINT8 command);

extern "C" {
FA_EXPORT UINT32 FA_CALL TVEX_check_bios_image(void *pvNewBIOSImage, void *target, UINT32 dwFlags);
FA_EXPORT UINT32 FA_CALL TVEX_update_bios_firmware(void *pvNewBIOSImage, void *target, UINT32 dwFlags);
FA_EXPORT UINT32 FA_CALL TVEX_get_bios_image(void *buffer, UINT32 *size);
}
