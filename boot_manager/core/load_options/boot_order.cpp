/*
 * Reads BootOrder into a pool array and fetches the variable behind one of its numbers. A caller
 * walks the array, skips repeated entries and passes the same buffer to each option read. The
 * option read settles which spelling of the name applies and reports it through Name.
 */
#include "boot_manager/core/load_options/boot_order.h"

#include "boot_manager/core/variables/read_variable.h"
#include "firmware_support/pool.h"

EFI_STATUS ReadBootOrder(BootOrderEntries *Entries) {
  void *buffer = NULL;
  UINTN size = 0;
  UINT32 attributes = 0;
  EFI_STATUS status =
      ReadVariableInto(kBootOrderName, &EFI_GLOBAL_VARIABLE_GUID, &attributes, &size, &buffer);
  if (EFI_ERROR(status)) {
    // Frees whatever buffer the failed read left, so the caller has nothing to release.
    PoolFree(buffer);
    Entries->Numbers = NULL;
    Entries->Count = 0;
    return status;
  }
  Entries->Numbers = static_cast<UINT16 *>(buffer);
  // Rounds down: 5 bytes give 2 entries.
  Entries->Count = size / sizeof(UINT16);
  return EFI_SUCCESS;
}

BOOLEAN IsRepeatedBootOrderEntry(const BootOrderEntries *Entries, UINTN Index) {
  // Only earlier entries are compared, so the first occurrence is the one that counts.
  for (UINTN i = 0; i < Index; ++i)
    if (Entries->Numbers[i] == Entries->Numbers[Index]) return TRUE;
  return FALSE;
}

EFI_STATUS ReadBootOptionVariable(UINT16 Number, LowercaseFallback Fallback, BootOptionName Name,
                                  void **Buffer, UINTN *Size) {
  UINT32 attributes = 0;
  FormatBootOptionName(Number, HexDigits::Upper, Name);
  EFI_STATUS status = ReadVariableInto(Name, &EFI_GLOBAL_VARIABLE_GUID, &attributes, Size, Buffer);
  if (!EFI_ERROR(status)) return status;
  if (Fallback == LowercaseFallback::WhenNotFound && status != EFI_NOT_FOUND) return status;

  BootOptionName lower;
  FormatBootOptionName(Number, HexDigits::Lower, lower);
  // Numbers without the digits A-F have one name only.
  BOOLEAN sameName = TRUE;
  for (UINTN i = 0; i < kBootOptionNameLength; ++i) sameName = sameName && lower[i] == Name[i];
  // For 0x0012 both spellings are equal, and a second read would only repeat the failure.
  if (sameName) return status;
  // Name changes before the read, so it matches the variable tried even when that read fails too.
  for (UINTN i = 0; i < kBootOptionNameLength; ++i) Name[i] = lower[i];
  return ReadVariableInto(Name, &EFI_GLOBAL_VARIABLE_GUID, &attributes, Size, Buffer);
}
