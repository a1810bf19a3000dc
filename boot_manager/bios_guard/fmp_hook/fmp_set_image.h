// The SetImage that replaces the BIOS firmware-management instance's own: the image is validated
// by the SMM handler, then written through BIOS Guard.
#pragma once

#include "firmware_support/uefi/protocols/firmware_management.h"

inline constexpr CHAR16 kAbortReasonValidateFail[] = u"Bios Guard BIOS Fmp Validate fail!";
inline constexpr CHAR16 kAbortReasonUpdateFail[] = u"Bios Guard BIOS Fmp update fail!";
static_assert(sizeof(kAbortReasonValidateFail) == 70 && sizeof(kAbortReasonUpdateFail) == 66);

// EFI_INVALID_PARAMETER for a NULL image or an index other than 1 (nothing is sent to SMM);
// else the validation's failure or the update's status. On a failure *AbortReason (when
// AbortReason is not NULL) receives a boot-services pool copy of the matching text, which the
// caller frees.
EFI_STATUS EFIAPI BiosGuardFmpSetImage(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, UINT8 ImageIndex,
                                       const void *Image, UINTN ImageSize, const void *VendorCode,
                                       EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress,
                                       CHAR16 **AbortReason);
