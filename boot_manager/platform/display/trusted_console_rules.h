// Which console paths the platform trusts and how a trusted one is connected: decisions over a
// path in memory, made before anything is connected.
#pragma once

#include "firmware_support/uefi/device_path.h"

// Which console variable an instance came from.
inline constexpr UINTN kTrustedConsoleIn = 0;
inline constexpr UINTN kTrustedConsoleOut = 1;

// PciRoot(0x0)/Pci(0x14,0x0) and PciRoot(0x0)/Pci(0x2,0x0), end node included.
inline constexpr UINTN kTrustedConsolePathSize = 12 + 6 + 4;
extern const UINT8 TrustedConsoleInPath[kTrustedConsolePathSize];
extern const UINT8 TrustedConsoleOutPath[kTrustedConsolePathSize];

// Instance (one well-formed instance of InstanceSize bytes, end node included) starts with the
// static trusted path of Which; for kTrustedConsoleOut the instance counts only up to its first
// ACPI address node. An instance shorter than the static path never matches.
BOOLEAN MatchesStaticTrustedConsole(UINTN Which, const EFI_DEVICE_PATH_PROTOCOL *Instance,
                                    UINTN InstanceSize);

// Two instances of the given sizes (end nodes included) are the same bytes.
BOOLEAN IsSameInstance(const EFI_DEVICE_PATH_PROTOCOL *A, UINTN ASize, const EFI_DEVICE_PATH_PROTOCOL *B,
                       UINTN BSize);

enum TrustedConnectKind : UINT8 {
  // A USB class or WWID short-form path: offered to every USB host controller.
  kConnectOnUsbHostControllers,
  // Connected up to CutOffset, then that handle recursively.
  kConnectTruncated,
  // Connected as it is.
  kConnectWhole,
};

struct TrustedConnectPlan {
  TrustedConnectKind Kind;
  // For kConnectTruncated: the byte offset of the node the path ends at (never 0).
  UINTN CutOffset;
};

// How a trusted instance (one well-formed instance) is connected: cut at its first ACPI address
// node, or at a hardware controller node immediately followed by one.
TrustedConnectPlan PlanTrustedConnect(const EFI_DEVICE_PATH_PROTOCOL *Instance);
