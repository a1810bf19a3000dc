// "BootFlow": the platform's boot flow in progress. Another boot flow pending keeps the fast path
// from starting, and the fast path marks the hand-over to the boot engine in it.
#pragma once

#include "firmware_support/uefi/base.h"

// "BootFlow" while the fast path has handed the boot to the engine.
inline constexpr UINT32 kBootFlowInBootEngine = 7;
// A boot flow the fast path never takes over.
inline constexpr UINT32 kBootFlowRefused = 4;

// Entry 1: EFI_UNSUPPORTED when "BootFlow" reads as a UINT32 other than 0.
EFI_STATUS CheckBootFlowClear();
// Entry 2: EFI_UNSUPPORTED when "BootFlow" reads 4.
EFI_STATUS CheckBootFlowNotFour();

// "BootFlow" := Value (boot-services access only, 4 bytes).
EFI_STATUS WriteBootFlow(UINT32 Value);
