// The memory type information update: measures what this boot used of each memory type and, when
// a bucket proved too small, stores larger sizes for the next boot; on the first boot that stores
// them it may restart the machine so that no OS sees memory that will move.
#pragma once

#include "firmware_support/uefi/system_table.h"

// The platform setting (PCD token) that allows the restart.
inline constexpr UINTN kPcdTokenResetOnMemoryTypeChange = 595;

inline constexpr UINT32 kMemoryTypeVariableAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
inline constexpr CHAR16 kPreviousMemoryTypeInformationName[] = u"PreviousMemoryTypeInformation";
inline constexpr CHAR16 kMemoryTypeInformationName[] = u"MemoryTypeInformation";

struct MemoryTypeUpdateState {
  BOOLEAN MemoryTypeUpdated;  // the update ran to its end; it does not run again
  EFI_EVENT SignalEvent;      // notification on the update signal; NULL once it ran
  void *SignalRegistration;
  EFI_EVENT LegacyBootEvent;  // in the legacy-boot event group; NULL once it ran
  void *Pcd;                  // PcdProtocol, located on first use
};

extern MemoryTypeUpdateState gMemoryTypeUpdate;

void ResetMemoryTypeUpdateState();

// The update is not armed when this boot resumes from S4, applies a flash update or recovers.
BOOLEAN MemoryTypeUpdateAppliesToBootMode(UINT32 BootMode);

// Runs the update at the first installation of the memory-type update signal.
void WatchMemoryTypeUpdateSignal();
// Runs the update at legacy boot, and there grants a reset that a legacy component asked for.
void WatchLegacyBoot();

// The variables live under the platform's vendor GUID when the early phase says so with a HOB,
// under the memory-type GUID otherwise.
const EFI_GUID *MemoryTypeVariableGuid();

// Writes with kMemoryTypeVariableAttributes; a variable that refuses the write as an invalid
// parameter (it exists with other attributes) is deleted and written again.
EFI_STATUS WriteMemoryTypeVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINTN Size, const void *Data);

// The update itself. *ResetRequired is TRUE when the new sizes must take effect before the OS.
void UpdateMemoryTypeInformation(BOOLEAN *ResetRequired);
