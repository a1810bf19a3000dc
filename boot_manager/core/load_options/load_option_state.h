// What the load-option steps keep between step 46, where the options are read, and step 69,
// where they are written back.
#pragma once

#include "boot_manager/core/load_options/boot_option_list.h"

// A BootOrder entry whose Boot#### exists but could not be read at step 46 (a read error other
// than EFI_NOT_FOUND, or no pool for its nodes). It has no node, yet step 69 keeps it in
// BootOrder, at the place it had, instead of dropping a boot option it never looked at.
struct UnreadBootOrderEntry {
  UINT16 OptionNumber;
  UINT32 OrderKey;  // the key the entry's first node would have had
};

struct LoadOptionState {
  BootOptionList BootOptions;
  // Options the platform's option-order policies hold aside while step 61 removes options
  // whose device is missing (their devices may come back). Step 61 removes such an option's
  // node but keeps its Boot####.
  BootOptionList SetAsideOptions;
  // Pool array of Capacity entries, Count used; NULL while none.
  UnreadBootOrderEntry *UnreadEntries;
  UINTN UnreadCount;
  UINTN UnreadCapacity;
  // The step that pairs options with present devices has run: until then no option can be told
  // to have lost its device, and step 61 removes nothing.
  BOOLEAN OptionsMatchedToDevices;
  // BootOrder exists but could not be read at step 46: step 69 writes the options but leaves
  // BootOrder as it is rather than replace it with what little it knows.
  BOOLEAN BootOrderUnreadable;
};

extern LoadOptionState gLoadOptions;

// Empty lists, nothing remembered.
void ResetLoadOptionState();
