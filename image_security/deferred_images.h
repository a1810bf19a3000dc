// Images from outside the platform firmware refused before end of DXE, kept so that the boot
// manager can load them afterwards through the deferred image load protocol.
#pragma once

#include "firmware_support/uefi/protocols/security.h"

struct DeferredImage {
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;  // pool copy owned by the list
  BOOLEAN BootOption;
  BOOLEAN Loaded;
};
static_assert(sizeof(DeferredImage) == 16);

struct DeferredImageList {
  DeferredImage *Entries;
  UINTN Count;
};

// Whether end of DXE has been signalled, and whether a non-firmware image was authenticated
// after it.
struct DeferralFlags {
  BOOLEAN EndOfDxeSeen;
  BOOLEAN LoadedAfterEndOfDxe;
};

extern DeferredImageList gDeferredImages;
extern DeferralFlags gDeferral;

void ResetDeferredImages();

// Before end of DXE: queues File (once) and refuses it with EFI_ACCESS_DENIED. After end of
// DXE: marks a queued File as loaded and lets it through. A NULL File passes.
EFI_STATUS CheckDeferral(const EFI_DEVICE_PATH_PROTOCOL *File, BOOLEAN BootPolicy);

// EFI_DEFERRED_IMAGE_LOAD_PROTOCOL.GetImageInfo. Index 0 first drops the entries already loaded.
EFI_STATUS EFIAPI GetImageInfo(EFI_DEFERRED_IMAGE_LOAD_PROTOCOL *This, UINTN ImageIndex,
                               EFI_DEVICE_PATH_PROTOCOL **ImageDevicePath, void **Image, UINTN *ImageSize,
                               BOOLEAN *BootOption);
