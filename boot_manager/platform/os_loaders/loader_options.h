// Step 51: firmware options for the OS loaders found on fixed-disk volumes, made only where no
// option (the operating system's own, or one made at an earlier boot) boots that loader yet.
#pragma once

#include "boot_manager/core/load_options/boot_option_list.h"
#include "boot_manager/platform/os_loaders/loader_tables.h"
#include "firmware_support/uefi/protocols/file.h"

// TRUE when an option equal to Entry's loader on Volume exists or one was added. On removable
// media the whole path is compared; otherwise the short form HD(...)/File(...) is what the new
// option gets and what is compared (same partition and file, case aside). A hidden option the
// firmware did not make does not count.
BOOLEAN AddLoaderOption(EFI_HANDLE Volume, const LoaderEntry *Entry);

// A probe: options added (or found) for loaders on the volume whose root is Root.
using LoaderProbe = UINTN (*)(EFI_HANDLE Volume, EFI_FILE_PROTOCOL *Root);
UINTN ProbeKnownLoaders(EFI_HANDLE Volume, EFI_FILE_PROTOCOL *Root);
// Per distribution, its preferred loader or else its alternative: one option at most.
UINTN ProbeShimGrubLoaders(EFI_HANDLE Volume, EFI_FILE_PROTOCOL *Root);
// In order, NULL-terminated.
extern const LoaderProbe LoaderProbes[];

// No Block I/O, or media that is not removable.
BOOLEAN IsFixedVolume(EFI_HANDLE Volume);

// When the probes found nothing (Found is 0), an option for the removable-media loader when the
// volume has it.
void AddDefaultLoaderOption(EFI_HANDLE Volume, UINTN Found);

// The services step 51 and AddLoaderOption call, one slot each.
struct VolumeScanServices {
  BOOLEAN (*IsFixed)(EFI_HANDLE Volume);
  void (*AddDefault)(EFI_HANDLE Volume, UINTN Found);
  // Called before an option is appended; the platform has no use for it.
  void (*BeforeAppend)(EFI_HANDLE Volume, const LoaderEntry *Entry,
                       const EFI_DEVICE_PATH_PROTOCOL *Candidate);
  EFI_STATUS (*Remember)(const EFI_DEVICE_PATH_PROTOCOL *NewPath);
};
extern const VolumeScanServices VolumeScan;

// The whole of step 51 over every file-system handle.
void CreateLoaderOptions();
