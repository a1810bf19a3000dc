#include "boot_manager/core/memory_and_capsules/memory_type_update.h"

#include "boot_manager/core/boot_manager_guids.h"
#include "boot_manager/core/entry/boot_manager_state.h"
#include "boot_manager/core/entry/memory_baseline.h"
#include "boot_manager/core/memory_and_capsules/memory_type_sizes.h"
#include "firmware_support/memory.h"
#include "firmware_support/notify.h"
#include "firmware_support/services.h"
#include "firmware_support/tables.h"
#include "firmware_support/uefi/memory_type_information.h"
#include "firmware_support/uefi/protocols/dxe_signals.h"
#include "firmware_support/uefi/protocols/memory_type_update_signal.h"
#include "firmware_support/uefi/protocols/pcd.h"

MemoryTypeUpdateState gMemoryTypeUpdate = {};

namespace {

// The redirect HOB: a GUID HOB named VendorGlobalGuid whose only data is the memory-type GUID.
inline constexpr UINT16 kVariableGuidHobLength = sizeof(EFI_HOB_GUID_TYPE) + sizeof(EFI_GUID);

// Records the DXE core keeps in its table of pages in use: one per type and the terminator.
inline constexpr UINTN kMaxInUseRecords = kMemoryTypeInformationEnd + 1;

inline constexpr UINT64 kAllMemory = ~UINT64{0};

BOOLEAN PreviousTableMissing(const EFI_GUID *Guid) {
  UINTN size = 0;
  return gServices.RuntimeServices->GetVariable(kPreviousMemoryTypeInformationName, Guid, NULL, &size,
                                                NULL) == EFI_NOT_FOUND;
}

// System memory the GCD map lists, without non-volatile memory; all memory when the map cannot be
// had.
UINT64 UsableSystemMemoryBytes() {
  EFI_DXE_SERVICES *dxe = GetDxeServices();
  if (dxe == NULL) return kAllMemory;
  UINTN count = 0;
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR *map = NULL;
  if (EFI_ERROR(dxe->GetMemorySpaceMap(&count, &map)) || map == NULL) return kAllMemory;
  UINT64 total = 0;
  for (UINTN i = 0; i < count; ++i) {
    if (map[i].GcdMemoryType != EfiGcdMemoryTypeSystemMemory || (map[i].Capabilities & EFI_MEMORY_NV) != 0)
      continue;
    total = total + map[i].Length < total ? kAllMemory : total + map[i].Length;
  }
  gServices.BootServices->FreePool(map);
  return total;
}

UINT32 PagesInUse(const EFI_MEMORY_TYPE_INFORMATION *InUse, UINT32 Type) {
  for (UINTN i = 0; i < kMaxInUseRecords && InUse[i].Type != kMemoryTypeInformationEnd; ++i)
    if (InUse[i].Type == Type) return InUse[i].NumberOfPages;
  return 0;
}

// One entry per record of the HOB's table, up to its terminator, at most 15, and never more than
// the HOB holds.
UINTN BuildEntries(const EFI_MEMORY_TYPE_INFORMATION *Table, UINTN TableSize,
                   const EFI_MEMORY_TYPE_INFORMATION *InUse, MemoryTypeEntry *Entries) {
  const UINTN records = TableSize / sizeof(EFI_MEMORY_TYPE_INFORMATION);
  UINTN count = 0;
  for (; count < records && count < kMaxMemoryTypeEntries && Table[count].Type != kMemoryTypeInformationEnd;
       ++count) {
    MemoryTypeEntry &entry = Entries[count];
    entry.Type = Table[count].Type;
    entry.Previous = Table[count].NumberOfPages;
    entry.Next = entry.Previous;
    entry.Current = PagesInUse(InUse, entry.Type);
  }
  return count;
}

BOOLEAN ResetOnMemoryTypeChangeEnabled() {
  if (gMemoryTypeUpdate.Pcd == NULL &&
      EFI_ERROR(gServices.BootServices->LocateProtocol(&PCD_PROTOCOL_GUID, NULL, &gMemoryTypeUpdate.Pcd)))
    gMemoryTypeUpdate.Pcd = NULL;
  const auto *pcd = static_cast<const PcdProtocol *>(gMemoryTypeUpdate.Pcd);
  return pcd != NULL && pcd->GetBool(kPcdTokenResetOnMemoryTypeChange);
}

void EFIAPI OnMemoryTypeUpdateEvent(EFI_EVENT Event, void *Context) {
  BOOLEAN reset = FALSE;
  UpdateMemoryTypeInformation(&reset);
  // A legacy component's request is for the legacy boot only; at the update signal it would
  // restart a machine that is about to boot a UEFI option.
  const BOOLEAN legacyBoot = Event == gMemoryTypeUpdate.LegacyBootEvent;
  if (reset || (legacyBoot && gBootManager.LegacyResetRequested))
    gServices.RuntimeServices->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, NULL);
  if (legacyBoot) {
    gMemoryTypeUpdate.LegacyBootEvent = NULL;
  } else if (Event == gMemoryTypeUpdate.SignalEvent) {
    gMemoryTypeUpdate.SignalEvent = NULL;
  }
  gServices.BootServices->CloseEvent(Event);
}

}  // namespace

void ResetMemoryTypeUpdateState() {
  ZeroBytes(&gMemoryTypeUpdate, sizeof(gMemoryTypeUpdate));
}

BOOLEAN MemoryTypeUpdateAppliesToBootMode(UINT32 BootMode) {
  return BootMode != BOOT_ON_S4_RESUME && BootMode != BOOT_ON_FLASH_UPDATE &&
         BootMode != BOOT_IN_RECOVERY_MODE;
}

void WatchMemoryTypeUpdateSignal() {
  gMemoryTypeUpdate.SignalEvent = NotifyOnProtocol(
      &MemoryTypeUpdateSignalProtocolGuid, OnMemoryTypeUpdateEvent, &gMemoryTypeUpdate.SignalRegistration);
}

void WatchLegacyBoot() {
  EFI_EVENT event = NULL;
  if (EFI_ERROR(gServices.BootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK,
                                                      OnMemoryTypeUpdateEvent, NULL,
                                                      &EFI_EVENT_LEGACY_BOOT_GUID, &event)))
    event = NULL;
  gMemoryTypeUpdate.LegacyBootEvent = event;
}

const EFI_GUID *MemoryTypeVariableGuid() {
  for (const EFI_HOB_GUID_TYPE *hob = FindNextGuidHob(&VendorGlobalGuid, GetHobList()); hob != NULL;
       hob = FindNextGuidHob(&VendorGlobalGuid, NextHob(&hob->Header))) {
    if (hob->Header.HobLength != kVariableGuidHobLength) continue;
    if (*reinterpret_cast<const EFI_GUID *>(hob + 1) == EFI_MEMORY_TYPE_INFORMATION_GUID)
      return &VendorGlobalGuid;
  }
  return &EFI_MEMORY_TYPE_INFORMATION_GUID;
}

EFI_STATUS WriteMemoryTypeVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINTN Size, const void *Data) {
  EFI_RUNTIME_SERVICES *rt = gServices.RuntimeServices;
  EFI_STATUS status = rt->SetVariable(Name, Guid, kMemoryTypeVariableAttributes, Size, Data);
  if (status != EFI_INVALID_PARAMETER) return status;
  status = rt->SetVariable(Name, Guid, 0, 0, NULL);
  if (EFI_ERROR(status)) return status;
  return rt->SetVariable(Name, Guid, kMemoryTypeVariableAttributes, Size, Data);
}

void UpdateMemoryTypeInformation(BOOLEAN *ResetRequired) {
  *ResetRequired = FALSE;
  if (gMemoryTypeUpdate.MemoryTypeUpdated || GetHobList() == NULL) return;
  const EFI_HOB_GUID_TYPE *hob = FindGuidHob(&EFI_MEMORY_TYPE_INFORMATION_GUID);
  if (hob == NULL) return;
  const UINTN tableSize = hob->Header.HobLength - sizeof(EFI_HOB_GUID_TYPE);
  // Not one record: nothing to size, and writing zero bytes would delete the variables.
  if (tableSize < sizeof(EFI_MEMORY_TYPE_INFORMATION)) return;
  // The new sizes go back into the HOB's own table, which the next run writes as the previous one.
  auto *table = reinterpret_cast<EFI_MEMORY_TYPE_INFORMATION *>(const_cast<EFI_HOB_GUID_TYPE *>(hob) + 1);

  const EFI_GUID *guid = MemoryTypeVariableGuid();
  const BOOLEAN firstTime = PreviousTableMissing(guid);
  const EFI_STATUS previousWritten =
      WriteMemoryTypeVariable(kPreviousMemoryTypeInformationName, guid, tableSize, table);

  void *inUseTable = NULL;
  if (EFI_ERROR(FindConfigurationTable(&EFI_MEMORY_TYPE_INFORMATION_GUID, &inUseTable)) || inUseTable == NULL)
    return;

  MemoryTypeEntry entries[kMaxMemoryTypeEntries];
  const UINTN count =
      BuildEntries(table, tableSize, static_cast<const EFI_MEMORY_TYPE_INFORMATION *>(inUseTable), entries);
  const MemoryTypeBudget budget = {MemoryTypeLimitPages(UsableSystemMemoryBytes()),
                                   CountBootServicesDataPages(), gBootManager.BaselineBsDataPages};
  if (ComputeMemoryTypeSizes(entries, count, budget)) {
    for (UINTN i = 0; i < count; ++i) {
      table[i].Type = entries[i].Type;
      table[i].NumberOfPages = entries[i].Next;
    }
    const EFI_STATUS written = WriteMemoryTypeVariable(kMemoryTypeInformationName, guid, tableSize, table);
    // A restart only helps when both tables are stored: without the new table the next boot
    // reserves the old sizes again, and without "PreviousMemoryTypeInformation" every boot is a
    // first boot, so the machine would restart on every boot.
    const BOOLEAN stored = !EFI_ERROR(previousWritten) && !EFI_ERROR(written);
    if (firstTime && stored && ResetOnMemoryTypeChangeEnabled() && MovedBucketNeedsRestart(entries, count)) {
      *ResetRequired = TRUE;
      return;
    }
  }
  gMemoryTypeUpdate.MemoryTypeUpdated = TRUE;
}
