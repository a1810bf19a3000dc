// What the update asks of the processor and chipset: whether BIOS Guard is there and on,
// whether Top Swap is active, the boot mode, and the start of one BIOS Guard run.
#pragma once

#include "firmware_support/uefi/base.h"

inline constexpr UINT32 kMsrPlatformInfo = 0xCE;
inline constexpr UINT64 kPlatformInfoBiosGuardAvailable = 1ULL << 35;
inline constexpr UINT32 kMsrPlatformFeatureControl = 0x110;
inline constexpr UINT64 kFeatureControlBiosGuardEnabled = 1ULL << 1;

// BIOS control registers of the LPC/eSPI (0:31.0) and SPI (0:31.5) functions.
inline constexpr UINTN kPciExpressWindow = 0xC0000000;
inline constexpr UINT32 kBiosControlRegister = 0xDC;
inline constexpr UINT32 kBiosControlTopSwapStatus = 1u << 4;
inline constexpr UINTN PciExpressAddress(UINTN Bus, UINTN Device, UINTN Function, UINTN Register) {
  return kPciExpressWindow + (Bus << 20) + (Device << 15) + (Function << 12) + Register;
}
inline constexpr UINTN kLpcBiosControl = PciExpressAddress(0, 31, 0, kBiosControlRegister);
inline constexpr UINTN kSpiBiosControl = PciExpressAddress(0, 31, 5, kBiosControlRegister);
static_assert(kLpcBiosControl == 0xC00F80DC && kSpiBiosControl == 0xC00FD0DC);

BOOLEAN BiosGuardAvailableAndEnabled();
// Top Swap status set in both BIOS control registers.
BOOLEAN TopSwapActive();
// The PI boot mode of the handoff HOB; BOOT_WITH_FULL_CONFIGURATION without one.
UINT32 CurrentBootMode();
// Runs BIOS Guard over the package in its memory, then writes back and invalidates the caches.
void TriggerBiosGuard(UINT16 TriggerPort);
