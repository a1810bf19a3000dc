/*
 * Reads the stored boot options into a set, runs the fix-up table over the records, then deletes
 * firmware options that are duplicates or point to a vanished GPT partition. A deletion shows as a
 * mark on the record, which later passes skip and which decides whether BootOrder is written and
 * what it loses. The set is freed even when it holds no records.
 */
#include "boot_manager/platform/os_loaders/stored_option_cleanup.h"

#include "boot_manager/core/load_options/boot_option_list.h"
#include "boot_manager/platform/os_loaders/loader_paths.h"
#include "boot_manager/platform/os_loaders/stored_option_fixups.h"
#include "firmware_support/pool.h"

namespace {

inline constexpr UINT8 kMbrTypeGpt = 2;

BOOLEAN IsHidden(const StoredOptionRecord *Record) {
  return (StoredAttributes(Record) & LOAD_OPTION_HIDDEN) != 0;
}

// Firmware options elsewhere in the records that boot the same partition and file as OsOption.
void DeleteFirmwareDuplicatesOf(StoredOptionRecord *Records, UINTN Count, UINTN OsOption) {
  const StoredOptionRecord *os = &Records[OsOption];
  if (IsHidden(os)) return;
  for (UINTN i = 0; i < Count; ++i) {
    StoredOptionRecord *other = &Records[i];
    if (i == OsOption || other->Deleted || !other->IsFirmwareOption) continue;
    if (other->IsFwUpdateOption != os->IsFwUpdateOption || IsHidden(other)) continue;
    if (SamePartitionAndFile(os->FilePath, os->FilePathSize, other->FilePath, other->FilePathSize))
      DeleteStoredOption(other);
  }
}

BOOLEAN IsDeletedNumber(const StoredOptionSet *Set, UINT16 Number) {
  for (UINTN i = 0; i < Set->Count; ++i)
    if (Set->Records[i].Deleted && Set->Records[i].OptionNumber == Number) return TRUE;
  return FALSE;
}

}  // namespace

BOOLEAN DeleteRedundantOptions(StoredOptionRecord *Records, UINTN Count) {
  BOOLEAN deleted = FALSE;
  for (UINTN k = 0; k < Count; ++k) {
    StoredOptionRecord *record = &Records[k];
    if (record->Deleted) continue;
    const HARDDRIVE_DEVICE_PATH *hd = FirstHardDriveNode(record->FilePath, record->FilePathSize);
    if (hd == NULL) continue;
    const BOOLEAN present = FindPartitionHandle(hd) != NULL;
    // A present partition lets its OS option remove duplicates; a missing one costs a firmware
    // option its record if the node says GPT. An OS option for a missing partition, or a firmware
    // one on a missing MBR partition, is kept.
    if (present && !record->IsFirmwareOption) {
      DeleteFirmwareDuplicatesOf(Records, Count, k);
    } else if (!present && hd->MBRType == kMbrTypeGpt && record->IsFirmwareOption) {
      DeleteStoredOption(record);
    }
  }
  for (UINTN k = 0; k < Count; ++k) deleted = deleted || Records[k].Deleted;
  return deleted;
}

// Filters the order as read, not the order of the records, so a swap made by a fix-up does not
// reach BootOrder.
void WriteBootOrderWithoutDeleted(const StoredOptionSet *Set) {
  // Room for the old order is enough, since numbers are dropped and none added: 3, 1, 7 without 1
  // becomes 3, 7, or 4 bytes. When the allocation fails, BootOrder stays as it was.
  auto *order = static_cast<UINT16 *>(PoolAlloc(Set->BootOrderCount * sizeof(UINT16)));
  if (order == NULL) return;
  UINTN kept = 0;
  for (UINTN i = 0; i < Set->BootOrderCount; ++i)
    if (!IsDeletedNumber(Set, Set->BootOrder[i])) order[kept++] = Set->BootOrder[i];
  WriteBootVariable(kBootOrderName, kept * sizeof(UINT16), order);
  PoolFree(order);
}

void FixUpStoredOptions() {
  StoredOptionSet set;
  ReadStoredOptions(&set);
  if (set.Count != 0) {
    // Deletions made by the fix-ups count as well: the grub option a shim option replaces.
    for (UINTN i = 0; StoredOptionFixups[i] != NULL; ++i) StoredOptionFixups[i](set.Records, set.Count);
    if (DeleteRedundantOptions(set.Records, set.Count)) WriteBootOrderWithoutDeleted(&set);
  }
  FreeStoredOptions(&set);
}
