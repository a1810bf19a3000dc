/*
 * Builds Boot#### names and wraps the runtime variable services for the global-variable GUID, with
 * one fixed set of attributes for writes.
 */
#include "boot_manager/core/load_options/boot_option_variable.h"

#include "firmware_support/services.h"

void FormatBootOptionName(UINT16 Number, HexDigits Digits, BootOptionName Name) {
  const char *digits = Digits == HexDigits::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
  Name[0] = u'B';
  Name[1] = u'o';
  Name[2] = u'o';
  Name[3] = u't';
  // Takes the highest hex digit first: 0x001A is shifted by 12, 8, 4 and 0 and gives 0, 0, 1, A.
  for (UINTN i = 0; i < 4; ++i) Name[4 + i] = static_cast<CHAR16>(digits[(Number >> (12 - 4 * i)) & 0xF]);
  Name[8] = 0;
}

EFI_STATUS WriteBootVariable(const CHAR16 *Name, UINTN Size, const void *Data) {
  return gServices.RuntimeServices->SetVariable(Name, &EFI_GLOBAL_VARIABLE_GUID, kBootOptionAttributes, Size,
                                                Data);
}

BOOLEAN BootVariableExists(const CHAR16 *Name) {
  UINTN size = 0;
  UINT32 attributes = 0;
  // Errors such as EFI_BUFFER_TOO_SMALL count as existing too.
  return gServices.RuntimeServices->GetVariable(Name, &EFI_GLOBAL_VARIABLE_GUID, &attributes, &size, NULL) !=
         EFI_NOT_FOUND;
}
