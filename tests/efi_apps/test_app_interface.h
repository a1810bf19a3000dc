// What the EFI test applications and the host tests that run them agree on: the vendor GUID of
// the variables the applications write and read, their names, and the fault application's modes.
#pragma once

#include "firmware_support/uefi/system_table.h"

inline constexpr EFI_GUID kTestAppVariableGuid =
    FW_GUID(0x3F0C7A52, 0x8E41, 0x4B6D, 0xA1, 0x9C, 0x5D, 0x27, 0x0E, 0x83, 0xB4, 0x16);

// LoadOptionsApp: copies its LoadOptions into this variable (boot-service and runtime access;
// no options: the variable is deleted) and returns the UINT64 status stored in kReturnStatusVariable,
// EFI_SUCCESS when there is none. While kOsTakesOverVariable exists it does not return but asks
// for a warm reset, as an operating system that booted and later restarted the machine would.
inline constexpr const CHAR16 *kLoadOptionsSeenVariable = u"LoadOptionsSeen";
inline constexpr const CHAR16 *kReturnStatusVariable = u"ReturnStatus";
inline constexpr const CHAR16 *kOsTakesOverVariable = u"OsTakesOver";

// MachineProbeApp: performs a fixed sequence of port, MSR, interrupt-flag, MMIO and time-stamp
// accesses and stores what it read, in this order, as UINT64 values in kMachineProbeVariable.
inline constexpr const CHAR16 *kMachineProbeVariable = u"MachineProbe";
enum MachineProbeValue : UINT32 {
  kProbeInImm8Byte,   // in al, 0x71       (after out 0x70, 0x0E)
  kProbeInImm8Word,   // in ax, 0x72
  kProbeInImm8Dword,  // in eax, 0x70
  kProbeInDxByte,     // in al, dx         (dx = 0x71)
  kProbeInDxWord,     // in ax, dx         (dx = 0x71)
  kProbeInDxDword,    // in eax, dx        (dx = 0xCFC after out dx = 0xCF8)
  kProbeApicBaseMsr,  // rdmsr 0x1B
  kProbeWrittenMsr,   // rdmsr 0xCE after wrmsr
  kProbeInterruptsWereEnabled,
  kProbeEcamVendorDevice,  // MmioRead32(0xC0000000)
  kProbeEcamVendor16,      // MmioRead16(0xC0000000)
  kProbeEcamClass8,        // MmioRead8(0xC000000B)
  kProbeTraceHubByte,      // MmioRead8(0xFE100010)
  kProbeTraceHubQword,     // MmioRead64(0xFE100010)
  kProbeTsc,               // ReadTimeStampCounter()
  kProbeValueCount
};
// The trace hub writes it makes, in order: (offset, width, value).
inline constexpr UINT64 kProbeTraceHubWrites[][3] = {{0x00, 1, 0xA5},
                                                     {0x02, 2, 0xBEEF},
                                                     {0x04, 4, 0x12345678},
                                                     {0x08, 8, 0x0123456789ABCDEFULL},
                                                     {0x20, 4, 0x5A}};
inline constexpr UINT8 kProbePostCode = 0x5A;

// HiiResourceApp: its resource section holds an HII package list with this GUID (written by
// make_package_list.py); it stores the list's offset from its ImageBase and the list's length,
// as two UINT64, in kHiiPackageListVariable.
inline constexpr EFI_GUID kTestHiiPackageListGuid =
    FW_GUID(0x5B8F7C2E, 0x4A1D, 0x4E9B, 0x8C, 0x3F, 0x2D, 0x6E, 0x1A, 0x0B, 0x9C, 0x47);
inline constexpr const CHAR16 *kHiiPackageListVariable = u"HiiPackageList";

// FaultApp: its LoadOptions hold one UINT32 mode.
enum FaultMode : UINT32 {
  kFaultNone = 0,       // returns EFI_SUCCESS
  kFaultWildWrite,      // writes to address 0x10
  kFaultWildRead,       // reads from a non-canonical address
  kFaultUndefined,      // ud2
  kFaultBreakpoint,     // int3
  kFaultDivide,         // divides by zero
  kFaultReadOnlyWrite,  // writes to its own read-only data
  kFaultExit,           // gBS->Exit(EFI_ABORTED) from a nested call
  kFaultReset,          // ResetSystem(EfiResetWarm)
  kFaultHalt,           // cli; hlt
  kFaultUnknownMsr,     // rdmsr 0xDEAD
  kFaultUndecodedMmio,  // lock or dword [0xFE100000], 1
  // Callbacks the core calls: an event whose notification function, and a driver binding whose
  // Supported, Start and Stop, write to address 0x10 (kFaultInCallbacks) or reset the system
  // (kResetInCallbacks); both go to the host's FaultAppHostProtocol, then are taken back.
  kFaultInCallbacks,
  kResetInCallbacks,
};

// Installed by the host test for FaultApp's callback modes: Call receives the event and the
// handle of the driver binding, does with them what the test wants (signals the event, connects
// a controller) and its status is the application's.
inline constexpr EFI_GUID kFaultAppHostProtocolGuid =
    FW_GUID(0x9D2E61B4, 0x7C05, 0x4A3F, 0xB8, 0x16, 0x4E, 0x90, 0x2A, 0x7D, 0xC3, 0x58);
struct FaultAppHostProtocol {
  EFI_STATUS(EFIAPI *Call)(FaultAppHostProtocol *This, EFI_EVENT Event, EFI_HANDLE DriverBindingHandle);
};
