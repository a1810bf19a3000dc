// EFI_BDS_ARCH_PROTOCOL.Entry, called once by the DXE core when every driver has been dispatched:
// the boot phase over the driver's step table.
#pragma once

#include "firmware_support/uefi/protocols/bds_arch.h"

extern EFI_BDS_ARCH_PROTOCOL gBdsArchProtocol;

// PrepareBdsPhase, then BdsStepTable to its end.
void EFIAPI Entry(EFI_BDS_ARCH_PROTOCOL *This);
