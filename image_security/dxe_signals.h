// What the driver does at end of DXE and when SMM is locked.
#pragma once

#include "firmware_support/uefi/system_table.h"

// Status code reported before the halt when an image from outside the platform firmware ran
// between end of DXE and the locking of SMM.
inline constexpr UINT32 kIllegalLoadStatusCodeType = 0x90000002;   // EFI_ERROR_CODE | EFI_ERROR_UNRECOVERED
inline constexpr UINT32 kIllegalLoadStatusCodeValue = 0x03050007;  // DXE_BS_DRIVER | ILLEGAL_SOFTWARE_STATE

struct DxeSignalState {
  void *StatusCode;  // located on first use
  EFI_EVENT EndOfDxeEvent;
  EFI_EVENT ReadyToLockEvent;
  void *ReadyToLockRegistration;
};

extern DxeSignalState gDxeSignals;

void ResetDxeSignals();

// The end-of-DXE event (sets EndOfDxeSeen) and the ready-to-lock notification.
void StartDxeSignalTracking();

void EFIAPI OnEndOfDxe(EFI_EVENT Event, void *Context);
void EFIAPI OnReadyToLock(EFI_EVENT Event, void *Context);
