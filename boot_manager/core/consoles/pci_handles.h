// The PCI functions of one class, found through their PCI I/O protocol.
#pragma once

#include "firmware_support/uefi/system_table.h"

// The PCI I/O handles whose class-code dword (configuration offset 8) has BaseClass in byte 3
// and SubClass in byte 2, in handle-database order, in a pool array the caller frees.
// EFI_INVALID_PARAMETER when Handles is NULL; EFI_NOT_FOUND (nothing to free) when none match.
EFI_STATUS PciHandlesByClass(UINT8 BaseClass, UINT8 SubClass, UINTN *Count, EFI_HANDLE **Handles);

// The 8-bit base class (configuration offset 0x0B) of a PCI I/O handle; FALSE when it cannot
// be read.
BOOLEAN ReadPciBaseClass(EFI_HANDLE Handle, UINT8 *BaseClass);
