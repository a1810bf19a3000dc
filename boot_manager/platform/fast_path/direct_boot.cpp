/*
 * Loads and starts the recorded boot image from inside the fast path. StartFastBoot tells the
 * fast-boot service of the attempt and runs BootRecordedOption only for a UEFI record. That
 * function reads the record, loads the image, attaches the optional data, notes the image in
 * gFastPath and then hands control to it. The state must be complete before StartImage, because a
 * started operating system normally does not return.
 */
#include "boot_manager/platform/fast_path/direct_boot.h"

#include "boot_manager/core/handoff/signals.h"
#include "boot_manager/core/load_options/boot_load_option.h"
#include "boot_manager/platform/boot_records/boot_records_state.h"
#include "boot_manager/platform/boot_records/last_boot_recorder.h"
#include "boot_manager/platform/fast_path/fast_path_state.h"
#include "boot_manager/platform/fast_path/post_code.h"
#include "boot_manager/platform/fast_path/recorded_boot.h"
#include "firmware_support/notify.h"
#include "firmware_support/services.h"
#include "firmware_support/uefi/protocols/loaded_image.h"

namespace {

// The shell interface protocol and EFI_SHELL_PROTOCOL, in the order they are watched.
constexpr EFI_GUID kShellInterfaceProtocolGuid =
    FW_GUID(0x47C7B223, 0xC42A, 0x11D2, 0x8E, 0x57, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B);
constexpr EFI_GUID kShellProtocolGuid =
    FW_GUID(0x6302D008, 0x7F9B, 0x4F30, 0x87, 0xAC, 0x60, 0xC9, 0xFE, 0xF5, 0xDA, 0x4E);

// A shell started from the recorded boot gets a clean screen with its cursor back.
void EFIAPI OnShellInstalled(EFI_EVENT Event, void *Context) {
  (void)Context;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *conOut = gServices.SystemTable->ConOut;
  if (conOut != NULL) conOut->ClearScreen(conOut);
  // Closing the event ends this watch, so the screen is cleared once for it; the watch on the
  // other GUID has its own event.
  gServices.BootServices->CloseEvent(Event);
  if (conOut != NULL) conOut->EnableCursor(conOut, TRUE);
}

void WatchShellInstallation() {
  void *registration = NULL;
  NotifyOnProtocol(&kShellInterfaceProtocolGuid, OnShellInstalled, &registration);
  NotifyOnProtocol(&kShellProtocolGuid, OnShellInstalled, &registration);
}

EFI_STATUS GiveLoadOptions(EFI_HANDLE Image, const FastBootOptionFields &Record) {
  // With no recorded data the load options stay as LoadImage left them.
  if (Record.OptionalDataSize == 0) return EFI_SUCCESS;
  void *iface = NULL;
  const EFI_STATUS status =
      gServices.BootServices->HandleProtocol(Image, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &iface);
  if (EFI_ERROR(status)) return status;
  if (iface == NULL) return EFI_UNSUPPORTED;
  auto *loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(iface);
  loaded->LoadOptionsSize = Record.OptionalDataSize;
  // The image gets a pointer into the recorded data, not a copy, so those bytes must stay valid
  // while it runs.
  loaded->LoadOptions = const_cast<UINT8 *>(Record.OptionalData);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI BootRecordedOption() {
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  FastBootOptionFields record;
  if (!ReadRecordedBoot(&record)) return EFI_NOT_FOUND;
  const FastBootPolicy *policy = gBootRecords.Policy;

  // Raising to the highest level makes the restore legal from whatever level the caller had; the
  // result is TPL_APPLICATION, which LoadImage and StartImage need.
  bs->RaiseTPL(TPL_HIGH_LEVEL);
  bs->RestoreTPL(TPL_APPLICATION);
  if (policy->BootWithoutEngine != 0) SignalReadyToBoot(policy->LastBootOption);
  ReportProgress(kProgressDirectBoot);

  EFI_HANDLE image = NULL;
  EFI_STATUS status = bs->LoadImage(TRUE, gServices.ImageHandle,
                                    const_cast<EFI_DEVICE_PATH_PROTOCOL *>(record.Path), NULL, 0, &image);
  if (EFI_ERROR(status)) return status;
  status = GiveLoadOptions(image, record);
  if (EFI_ERROR(status)) {
    // Nothing else has been given this handle yet, so it must be released here.
    bs->UnloadImage(image);
    return status;
  }
  gFastPath.StartedImage = image;

  if (policy->BootWithoutEngine != 0) gFastPath.FastBootService->OnImageStart();
  ResetLastBootFailed();
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *conOut = gServices.SystemTable->ConOut;
  if (conOut != NULL) conOut->EnableCursor(conOut, FALSE);
  WatchShellInstallation();
  // Set before StartImage, as code after that call may never run.
  gFastPath.DirectBootStarted = TRUE;
  WritePostCode(kDirectBootPostCode);
  return bs->StartImage(image, NULL, NULL);
}

EFI_STATUS StartFastBoot() {
  gFastPath.FastBootService->OnFastBootAttempt();
  if (gBootRecords.Policy->BootIsUefi == kFastBootRecordIsUefi) BootRecordedOption();
  // The direct boot's own status is dropped; this error is what stops the table loop in
  // RunFastPath.
  return EFI_ABORTED;
}
