/*
 * Fills a BootDeviceList from two sources, protocol handles and the legacy BIOS boot table, and
 * thins it again by platform filter or by media type. A source that cannot be queried adds nothing
 * and the others still count, so firmware without legacy BIOS support just gets no BBS entries.
 * The two thinning passes work in place on a list collected before.
 */
#include "boot_manager/core/boot_devices/device_collection.h"

#include "firmware_support/pool.h"
#include "firmware_support/services.h"
#include "firmware_support/uefi/protocols/block_io.h"
#include "firmware_support/uefi/protocols/load_file.h"
#include "firmware_support/uefi/protocols/simple_file_system.h"

const BootDeviceFilter DeviceFilterTable[] = {NULL};

namespace {

void AppendHandlesWith(BootDeviceList *List, const EFI_GUID *Protocol) {
  UINTN count = 0;
  EFI_HANDLE *handles = NULL;
  if (EFI_ERROR(gServices.BootServices->LocateHandleBuffer(ByProtocol, Protocol, NULL, &count, &handles)))
    return;
  for (UINTN i = 0; i < count; ++i) {
    // The check covers the whole list, so the second call also skips handles that the first one
    // added.
    if (ListsUefiHandle(List, handles[i])) continue;
    AppendBootDevice(List, handles[i], kNoBbsIndex, NULL);
  }
  PoolFree(handles);
}

void AppendBbsEntries(BootDeviceList *List) {
  EFI_LEGACY_BIOS_PROTOCOL *legacy = NULL;
  if (EFI_ERROR(gServices.BootServices->LocateProtocol(&EFI_LEGACY_BIOS_PROTOCOL_GUID, NULL,
                                                       reinterpret_cast<void **>(&legacy))))
    return;
  UINT16 hddCount = 0, bbsCount = 0;
  void *hddInfo = NULL;
  BBS_TABLE *table = NULL;
  if (EFI_ERROR(legacy->GetBbsInfo(legacy, &hddCount, &hddInfo, &bbsCount, &table)) || table == NULL) return;
  // BbsIndex is 16-bit signed with -1 meaning "none": indices beyond that range cannot be named.
  const UINT16 usable = bbsCount > 0x7FFF ? 0x7FFF : bbsCount;
  // With 0x9000 entries the last index visited is 0x7FFE, so the cast to INT16 below stays clear
  // of negative values.
  for (UINT16 i = 0; i < usable; ++i) {
    BBS_TABLE *entry = &table[i];
    if (entry->BootPriority == kBbsIgnoreEntry) continue;
    // The index counts ignored entries too: it is the slot in the table, which LegacyPciName
    // relies on when it steps back from an entry.
    AppendBootDevice(List, BbsEntryHandle(entry), static_cast<INT16>(i), entry);
  }
}

// A handle without block I/O, such as a network one, gives FALSE and so stays listed.
BOOLEAN SitsOnFixedBlockMedia(EFI_HANDLE Handle) {
  EFI_BLOCK_IO_PROTOCOL *blockIo = NULL;
  if (EFI_ERROR(gServices.BootServices->HandleProtocol(Handle, &EFI_BLOCK_IO_PROTOCOL_GUID,
                                                       reinterpret_cast<void **>(&blockIo))))
    return FALSE;
  return blockIo != NULL && blockIo->Media != NULL && !blockIo->Media->RemovableMedia;
}

}  // namespace

EFI_HANDLE BbsEntryHandle(const BBS_TABLE *Entry) {
  // IBV2 = 0x1 and IBV1 = 0x7F001000 give 0x17F001000; a 32-bit UINTN keeps just the IBV1 half.
  const UINT64 value = (static_cast<UINT64>(Entry->IBV2) << 32) | Entry->IBV1;
  return reinterpret_cast<EFI_HANDLE>(static_cast<UINTN>(value));
}

void CollectBootDeviceList(BootDeviceList *List) {
  AppendHandlesWith(List, &EFI_LOAD_FILE_PROTOCOL_GUID);
  AppendHandlesWith(List, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID);
  AppendBbsEntries(List);
}

void FilterBootDeviceList(BootDeviceList *List, const BootDeviceFilter *Filters) {
  BootDeviceNode *next = NULL;
  for (BootDeviceNode *device = List->Head; device != NULL; device = next) {
    // The successor is read first because the node must not be used after its removal.
    next = device->Next;
    for (const BootDeviceFilter *filter = Filters; *filter != NULL; ++filter) {
      if ((*filter)(device)) {
        RemoveBootDevice(List, device);
        // The node is gone, so no later filter may see it.
        break;
      }
    }
  }
}

void DropFixedBlockDevicesFrom(BootDeviceList *List) {
  BootDeviceNode *next = NULL;
  for (BootDeviceNode *device = List->Head; device != NULL; device = next) {
    next = device->Next;
    // A BBS entry's handle is built from its IBV words, so it is not queried for protocols here.
    if (device->Handle == NULL || device->BbsEntry != NULL) continue;
    if (SitsOnFixedBlockMedia(device->Handle)) RemoveBootDevice(List, device);
  }
}
