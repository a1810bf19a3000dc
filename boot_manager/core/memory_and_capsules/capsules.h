// The end of capsule processing: the variables that carried capsules across the reset go, the
// platform's capsule service runs, and capsules that ask for it get a configuration table.
#pragma once

#include "firmware_support/uefi/base.h"

inline constexpr CHAR16 kCapsuleUpdateDataName[] = u"CapsuleUpdateData";
// "CapsuleUpdateData" and its numbered followers are formatted into a buffer of this many
// characters.
inline constexpr UINTN kCapsuleVariableNameChars = 60;

struct CapsuleProcessingState {
  BOOLEAN Finished;  // capsule processing ends once per boot
};

extern CapsuleProcessingState gCapsuleProcessing;

void ResetCapsuleProcessingState();

// Deletes "CapsuleUpdateData", then "CapsuleUpdateData1", "CapsuleUpdateData2", ... until a
// deletion fails.
void DeleteCapsuleUpdateVariables();

// Asks the platform's capsule service, when there is one, to process this boot's capsules.
void RunCapsuleService();

// For every GUID among this boot's capsules that ask for a system-table entry and whose GUID has
// no configuration table yet: one capsule table (runtime pool) listing those capsules in HOB
// order. EFI_OUT_OF_RESOURCES at once when a table cannot be allocated; otherwise the last
// installation error, or EFI_SUCCESS.
EFI_STATUS PublishCapsuleTables();
