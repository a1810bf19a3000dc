// Fix-ups made on the stored options before the option list is read from them: which loader of
// a distribution boots, and which option comes first when Windows resumes from hibernation.
#pragma once

#include "boot_manager/platform/os_loaders/stored_options.h"

using StoredOptionFixup = void (*)(StoredOptionRecord *Records, UINTN Count);

// On a resume from hibernation (boot mode BOOT_ON_S4_RESUME), each OS-written "Windows Boot
// Manager" record whose partition is present changes places with the first earlier record that
// boots something else, so that what resumes is the system that hibernated. Only the records
// move; BootOrder is not rewritten for it.
void PutWindowsBootManagerFirst(StoredOptionRecord *Records, UINTN Count);

// The first record, when the OS wrote it and its path ends in a file node: when it boots a
// distribution's preferred loader (its shim), a later OS record for the same partition that
// boots the alternative (its grub) is deleted; when it boots the alternative and the preferred
// loader is on that partition, the record is rewritten to boot the preferred one, with that
// loader's description and everything else kept.
void PreferShimOverGrub(StoredOptionRecord *Records, UINTN Count);

// In order, NULL-terminated.
extern const StoredOptionFixup StoredOptionFixups[];
