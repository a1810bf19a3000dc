// The firmware hand-offs of step STEP9 and the library's view of the firmware's BIOS Guard state.
#pragma once

#include "flash_agent/agent_types.h"
#include "flash_agent/result_codes.h"

// OFBD request buffer streamed through SMI 0x26.
UINT32 OFBDPrepareSecureFlashUpdate(const UINT8 *image, const char *currentName, const char *imageName);
bool ORVLoadFirmwareImage(const UINT8 *image, UINT32 size);
bool OfbdSetFlashUpdateMethod(UINT32 size);
// SMM communication buffer of `size` bytes (revision from the ACPI "UEFI" table).
bool GetCommBuffer(UINT32 size, UINT32 *physical, UINT32 *linear);
bool SmmControl(UINT32 operation, UINT32 value, UINT32 size, UINT64 address, UINT64 *physical,
                UINT64 *linear);
// Reads and checks the ACPI "UEFI" table; false when absent or not the SMM communication table.
struct SmmCommTableValues;
bool ReadSmmCommTable(SmmCommTableValues *values);

// Whole-image SMI hand-offs and BIOS Guard.
bool IsBiosGuardActive();
UINT32 SmiSecureFlash(const UINT8 **image);
UINT32 AplSmiFlash(const UINT8 **image);
UINT32 BiosGuardHandoff(const UINT8 **image);
bool BgUpload(const UINT8 *capsule, UINT32 size);
bool BgCommand(UINT8 operation, UINT32 size);
// The BIOS Guard SMI buffers, obtained once per process by the set-up.
bool ObtainBiosGuardSmiBuffers();
// A valid capsule header starts the image.
bool IsValidCapsule(const UINT8 *image);
