// The Boot#### variables BootOrder names, as step 45 works on them before the option list is
// read: one record per option with the raw bytes and where its parts lie inside them.
#pragma once

#include "boot_manager/core/load_options/boot_option_variable.h"
#include "firmware_support/uefi/device_path.h"

// The optional data of a firmware-update option: exactly "\fwupdx64.efi" and its terminator.
inline constexpr CHAR16 kFwUpdateOptionData[] = u"\\fwupdx64.efi";
static_assert(sizeof(kFwUpdateOptionData) == 28);

struct StoredOptionRecord {
  BOOLEAN Deleted;
  UINT8 *Bytes;  // the variable's value, pool, owned
  UINTN Size;
  const CHAR16 *Description;                 // inside Bytes
  const EFI_DEVICE_PATH_PROTOCOL *FilePath;  // inside Bytes: the path list, or its first
                                             // hard-drive node behind a hidden-marker path
  UINTN FilePathSize;                        // bytes from FilePath to the end of the path list
  UINT16 OptionNumber;
  BOOLEAN IsFirmwareOption;  // optional data starts with a firmware or group signature
  BOOLEAN IsFwUpdateOption;  // optional data is kFwUpdateOptionData
  BootOptionName Name;       // the name it was read under ("Boot%04X", or "Boot%04x")
};

struct StoredOptionSet {
  StoredOptionRecord *Records;  // pool array in BootOrder order; NULL when Count is 0
  UINTN Count;
  UINT16 *BootOrder;  // BootOrder as read, pool; NULL when it could not be read
  UINTN BootOrderCount;
};

// Reads BootOrder and, once per number it lists, "Boot%04X" (or, when that is not found,
// "Boot%04x"). A variable that is not a valid load option is deleted and gets no record.
void ReadStoredOptions(StoredOptionSet *Set);

// Frees the records, their bytes and BootOrder.
void FreeStoredOptions(StoredOptionSet *Set);

// Points Record's fields into Bytes (Size bytes, a valid load option, now owned by Record);
// FALSE, with Record untouched, when Bytes is not a valid load option.
BOOLEAN AdoptOptionBytes(StoredOptionRecord *Record, UINT8 *Bytes, UINTN Size);

UINT32 StoredAttributes(const StoredOptionRecord *Record);

// Deletes the record's variable under the name it was read from and marks it deleted, whether
// or not the deletion succeeded.
void DeleteStoredOption(StoredOptionRecord *Record);
