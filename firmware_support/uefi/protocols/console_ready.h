// Markers the boot manager installs (NULL interface, on its image handle) once console output and
// console input are ready; other drivers wait for their installation.
#pragma once

#include "firmware_support/uefi/base.h"

// {EF9A3971-C1A0-4A93-BD40-5AA165F2DC3A}
inline constexpr EFI_GUID ConOutReadyGuid =
    FW_GUID(0xEF9A3971, 0xC1A0, 0x4A93, 0xBD, 0x40, 0x5A, 0xA1, 0x65, 0xF2, 0xDC, 0x3A);
// {2DF1E051-906D-4EFF-869D-24E65378FB9E}
inline constexpr EFI_GUID ConInReadyGuid =
    FW_GUID(0x2DF1E051, 0x906D, 0x4EFF, 0x86, 0x9D, 0x24, 0xE6, 0x53, 0x78, 0xFB, 0x9E);
