// Reading BootOrder and the Boot#### variables it names, as the steps that walk it share them.
#pragma once

#include "boot_manager/core/load_options/boot_option_variable.h"

struct BootOrderEntries {
  UINT16 *Numbers;  // pool buffer, caller frees; NULL when Count is 0
  UINTN Count;      // whole UINT16 entries; an odd last byte is ignored
};

// Reads BootOrder; its status when that fails (then Numbers is NULL and Count 0).
EFI_STATUS ReadBootOrder(BootOrderEntries *Entries);

// The number at Index was already listed earlier in BootOrder: such a repetition is read once.
BOOLEAN IsRepeatedBootOrderEntry(const BootOrderEntries *Entries, UINTN Index);

// When to try "Boot%04x" after "Boot%04X" failed.
enum class LowercaseFallback { WhenNotFound, OnAnyFailure };

// Reads the variable of option Number into *Buffer/*Size (ReadVariableInto: a buffer handed back
// in is reused), first under the upper-case name, then, as Fallback says, under the lower-case
// one. Name receives the name of the last read tried. The status of the last read.
EFI_STATUS ReadBootOptionVariable(UINT16 Number, LowercaseFallback Fallback, BootOptionName Name,
                                  void **Buffer, UINTN *Size);
