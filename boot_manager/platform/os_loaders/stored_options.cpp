/*
 * Builds an in-memory picture of the boot options so that they can be examined or deleted before
 * the option list is read. ReadStoredOptions takes BootOrder, reads the variable for each number
 * and hands a pool copy to AdoptOptionBytes, which decodes it and points the record's fields into
 * that copy. Description and FilePath therefore stay valid only while the record's Bytes do, and
 * FreeStoredOptions ends both.
 */
#include "boot_manager/platform/os_loaders/stored_options.h"

#include "boot_manager/core/boot_manager_guids.h"
#include "boot_manager/core/load_options/boot_order.h"
#include "boot_manager/core/load_options/load_option_format.h"
#include "boot_manager/platform/os_loaders/loader_paths.h"
#include "firmware_support/memory.h"
#include "firmware_support/pool.h"

namespace {

// The size tests come before the reads they protect: the list must hold a whole vendor node, and
// the node itself must claim at least that length, before its Guid is compared.
BOOLEAN StartsWithHiddenMarker(const EFI_DEVICE_PATH_PROTOCOL *List, UINTN Size) {
  if (Size < sizeof(VENDOR_DEVICE_PATH)) return FALSE;
  if (List->Type != HARDWARE_DEVICE_PATH || List->SubType != HW_VENDOR_DP) return FALSE;
  if (DevicePathNodeLength(List) < sizeof(VENDOR_DEVICE_PATH)) return FALSE;
  const EFI_GUID *guid = &reinterpret_cast<const VENDOR_DEVICE_PATH *>(List)->Guid;
  return CompareBytes(guid, &HiddenMarkerGuid, sizeof(EFI_GUID)) == 0;
}

// Fewer than four bytes is simply no match. The read is unaligned because optional data follows
// parts of variable length.
BOOLEAN StartsWithSignature(const UINT8 *Data, UINTN Size, UINT32 Signature) {
  return Size >= sizeof(UINT32) && ReadUnaligned32(Data) == Signature;
}

}  // namespace

BOOLEAN AdoptOptionBytes(StoredOptionRecord *Record, UINT8 *Bytes, UINTN Size) {
  LoadOptionFields fields;
  if (!DecodeLoadOption(Bytes, Size, &fields)) return FALSE;
  Record->Bytes = Bytes;
  Record->Size = Size;
  Record->Description = fields.Description;
  Record->FilePath = fields.FilePathList;
  Record->FilePathSize = fields.FilePathListSize;
  // A hidden-marker path would hide the partition from code that looks at the first node, so
  // FilePath moves to the hard-drive node behind it. With that node at offset 20 of a 100-byte
  // list, FilePathSize becomes 80. Without such a node the whole list stays.
  if (StartsWithHiddenMarker(fields.FilePathList, fields.FilePathListSize)) {
    const HARDDRIVE_DEVICE_PATH *hd = FirstHardDriveNodeInList(fields.FilePathList, fields.FilePathListSize);
    if (hd != NULL) {
      const UINTN offset = static_cast<UINTN>(reinterpret_cast<const UINT8 *>(hd) -
                                              reinterpret_cast<const UINT8 *>(fields.FilePathList));
      Record->FilePath = &hd->Header;
      Record->FilePathSize = fields.FilePathListSize - offset;
    }
  }
  Record->IsFirmwareOption =
      StartsWithSignature(fields.OptionalData, fields.OptionalDataSize, kFirmwareOptionSignature) ||
      StartsWithSignature(fields.OptionalData, fields.OptionalDataSize, kGroupHeaderSignature);
  Record->IsFwUpdateOption =
      fields.OptionalDataSize == sizeof(kFwUpdateOptionData) &&
      CompareBytes(fields.OptionalData, kFwUpdateOptionData, sizeof(kFwUpdateOptionData)) == 0;
  return TRUE;
}

void ReadStoredOptions(StoredOptionSet *Set) {
  *Set = {};
  BootOrderEntries order;
  if (EFI_ERROR(ReadBootOrder(&order)) || order.Count == 0) {
    PoolFree(order.Numbers);
    return;
  }
  // The set owns the order from here on, so BootOrder can be present with no records when the next
  // allocation fails.
  Set->BootOrder = order.Numbers;
  Set->BootOrderCount = order.Count;
  Set->Records = static_cast<StoredOptionRecord *>(PoolAllocZeroed(order.Count * sizeof(StoredOptionRecord)));
  if (Set->Records == NULL) return;

  void *value = NULL;
  UINTN size = 0;
  for (UINTN i = 0; i < order.Count; ++i) {
    if (IsRepeatedBootOrderEntry(&order, i)) continue;
    // The slot is taken only by the increment of Count at the end of the loop; an entry that is
    // skipped leaves it to the next one. An order of 3, 7, 9 with 7 unreadable gives records 0 and
    // 1 for 3 and 9.
    StoredOptionRecord *record = &Set->Records[Set->Count];
    if (EFI_ERROR(ReadBootOptionVariable(order.Numbers[i], LowercaseFallback::WhenNotFound, record->Name,
                                         &value, &size)))
      continue;
    if (!IsValidLoadOption(value, size)) {
      WriteBootVariable(record->Name, 0, NULL);
      continue;
    }
    // The read buffer is passed to each read and freed once after the loop, so a record needs its
    // own copy.
    auto *bytes = static_cast<UINT8 *>(PoolAllocCopy(EfiBootServicesData, size, value));
    if (bytes == NULL || !AdoptOptionBytes(record, bytes, size)) {
      PoolFree(bytes);
      continue;
    }
    record->OptionNumber = order.Numbers[i];
    ++Set->Count;
  }
  PoolFree(value);
}

void FreeStoredOptions(StoredOptionSet *Set) {
  for (UINTN i = 0; i < Set->Count; ++i) PoolFree(Set->Records[i].Bytes);
  PoolFree(Set->Records);
  PoolFree(Set->BootOrder);
  *Set = {};
}

UINT32 StoredAttributes(const StoredOptionRecord *Record) {
  return ReadUnaligned32(Record->Bytes);
}

// The record keeps its place and its Bytes, so Count does not change and FreeStoredOptions still
// frees them; code that walks the records has to look at Deleted.
void DeleteStoredOption(StoredOptionRecord *Record) {
  WriteBootVariable(Record->Name, 0, NULL);
  Record->Deleted = TRUE;
}
