/*
 * Serves as the firmware-management SetImage entry for the BIOS image. It runs ValidateInSmm over
 * the whole image first and calls BiosGuardUpdate only when that succeeds, attaching a different
 * abort text to each kind of failure.
 */
#include "boot_manager/bios_guard/fmp_hook/fmp_set_image.h"

#include "boot_manager/bios_guard/flashing/bios_guard_update.h"
#include "boot_manager/bios_guard/fmp_hook/smm_validation.h"
#include "firmware_support/pool.h"

namespace {

constexpr UINT8 kBiosImageIndex = 1;

void SetAbortReason(CHAR16 **AbortReason, const CHAR16 *Text, UINTN Size) {
  // Size is in bytes and takes in the terminator, as the callers pass sizeof of the text array.
  if (AbortReason == NULL) return;
  *AbortReason = static_cast<CHAR16 *>(PoolAllocCopy(EfiBootServicesData, Size, Text));
}

}  // namespace

EFI_STATUS EFIAPI BiosGuardFmpSetImage(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, UINT8 ImageIndex,
                                       const void *Image, UINTN ImageSize, const void *VendorCode,
                                       EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress,
                                       CHAR16 **AbortReason) {
  (void)This;
  (void)VendorCode;
  // Arguments rejected here leave *AbortReason untouched, as does a successful update, so a caller
  // should set it to NULL beforehand.
  if (Image == NULL || ImageIndex != kBiosImageIndex) return EFI_INVALID_PARAMETER;

  EFI_STATUS status = ValidateInSmm(Image, ImageSize);
  if (EFI_ERROR(status)) {
    SetAbortReason(AbortReason, kAbortReasonValidateFail, sizeof(kAbortReasonValidateFail));
    return status;
  }
  status = BiosGuardUpdate(Image, ImageSize, Progress);
  if (EFI_ERROR(status)) SetAbortReason(AbortReason, kAbortReasonUpdateFail, sizeof(kAbortReasonUpdateFail));
  return status;
}
