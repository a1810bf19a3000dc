// Writing "FastBootOption" for the option the ready-to-boot recorder chose: the path the fast path
// will boot (the partition's full path for a short-form hard-drive option, the removable-media
// file for a device without a file) and the option's optional data.
#pragma once

#include "firmware_support/uefi/base.h"

// The removable-media file recorded for a device path that names no file (no leading backslash).
inline constexpr CHAR16 kFastBootRemovableMediaFile[] = u"EFI\\BOOT\\BOOTx64.EFI";

// LoadOption holds a Boot#### value of LoadOptionSize bytes. EFI_INVALID_PARAMETER when it is not
// a valid load option; EFI_UNSUPPORTED for a legacy, network or CD/DVD path, a partition that is
// not present, a removable-media file that does not open, or no pool; the locate status when no
// Block I/O device lies on the path; otherwise the status of writing the variable.
//
// The path is recorded unchanged when it starts with a vendor media node, when a hard-drive node
// is followed by a file-path node, or when it names a file anywhere (the removable-media file is
// appended only to a path without one).
EFI_STATUS WriteFastBootOption(const UINT8 *LoadOption, UINTN LoadOptionSize);
