/*
 * Decides whether a firmware volume counts as platform firmware by tracing it back to a ROM area
 * that carries the trusted attribute. LoadRomLayout fills the area copies in gTrustedFv, and the
 * device-path check reads them, so it has to run before StartFvTracking or new volumes are judged
 * against no areas. A query tries the list of accepted volumes, the device path, the parent volume
 * and then the HOBs, moving from volume to volume by recursion. The protocol notification feeds
 * accepted volumes back into that list. Ready to boot ends the tracking but leaves the list and
 * the areas for later queries.
 */
#include "image_security/trusted_fv.h"

#include "firmware_support/device_path_util.h"
#include "firmware_support/memory.h"
#include "firmware_support/notify.h"
#include "firmware_support/pool.h"
#include "firmware_support/services.h"
#include "firmware_support/tables.h"
#include "firmware_support/uefi/protocols/firmware_volume.h"
#include "firmware_support/uefi/protocols/loaded_image.h"

// Static storage starts zeroed, so before any load there are no areas and no accepted volumes, and
// the lookups simply find nothing.
TrustedFvState gTrustedFv;

namespace {

// Parents and extracted volumes lead from one volume to another; a chain longer than this
// (or one that loops) is not trusted.
constexpr UINTN kMaxVolumeChain = 16;

// Copies bytes instead of storing through a UINT32 pointer, so p needs no alignment.
void WriteU32(UINT8 *p, UINT32 v) {
  CopyMem(p, &v, sizeof v);
}

// Copies the areas of a block of TotalLength bytes. Records that do not lie wholly inside the
// block, and layouts whose areas are too short or overlap the next record, give no areas.
void CopyAreas(const UINT8 *Block, UINTN TotalLength) {
  if (TotalLength < kRomLayoutHeaderSize) return;
  UINT32 entrySize = ReadUnaligned32(Block + 28);
  UINT32 stride = ReadUnaligned32(Block + 32);
  // The sum is taken in UINTN, so a huge entrySize from the table cannot wrap in 32 bits and pass
  // the test.
  if (entrySize < kRomAreaMinimumSize || stride < entrySize + kRomLayoutRecordHeaderSize) return;
  // The division drops a partial last record: 200 bytes at stride 48 give (200 - 40) / 48 = 3
  // records, and the last 16 bytes are ignored.
  UINTN count = (TotalLength - kRomLayoutHeaderSize) / stride;
  if (count == 0) return;
  UINT8 *areas = static_cast<UINT8 *>(PoolAlloc(count * entrySize));
  if (areas == NULL) return;
  for (UINTN k = 0; k < count; ++k) {
    CopyMem(areas + k * entrySize, Block + kRomLayoutHeaderSize + k * stride + kRomLayoutRecordHeaderSize,
            entrySize);
  }
  // The fields are set together only after the copy is complete. Each early return leaves
  // AreaCount as it was, which is 0 after a reset.
  gTrustedFv.Areas = areas;
  gTrustedFv.AreaSize = entrySize;
  gTrustedFv.AreaCount = count;
}

// The ROM layout file's section on one volume, or NULL (pool block, *Size its length).
UINT8 *ReadLayoutSection(EFI_HANDLE Volume, UINTN *Size) {
  EFI_FIRMWARE_VOLUME2_PROTOCOL *fv = NULL;
  if (Volume == NULL || EFI_ERROR(gServices.BootServices->HandleProtocol(
                            Volume, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, reinterpret_cast<void **>(&fv))))
    return NULL;
  // A NULL buffer on entry asks ReadSection to allocate one from pool, which is why the caller has
  // to free the result.
  void *buffer = NULL;
  UINTN size = 0;
  UINT32 authentication = 0;
  if (EFI_ERROR(fv->ReadSection(fv, &ROM_LAYOUT_FILE_GUID, EFI_SECTION_FREEFORM_SUBTYPE_GUID, 0, &buffer,
                                &size, &authentication)) ||
      buffer == NULL)
    return NULL;
  *Size = size;
  return static_cast<UINT8 *>(buffer);
}

// The section from the volume holding this driver, else from the other volumes in handle order.
UINT8 *FindLayoutSection(UINTN *Size) {
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  EFI_HANDLE ownVolume = NULL;
  EFI_LOADED_IMAGE_PROTOCOL *loaded = NULL;
  if (!EFI_ERROR(bs->HandleProtocol(gServices.ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                    reinterpret_cast<void **>(&loaded))) &&
      loaded != NULL)
    ownVolume = loaded->DeviceHandle;
  // ownVolume stays NULL when the loaded-image lookup fails; ReadLayoutSection answers NULL for it
  // and the search goes on to the other volumes.
  if (UINT8 *section = ReadLayoutSection(ownVolume, Size)) return section;

  UINTN count = 0;
  EFI_HANDLE *handles = NULL;
  if (EFI_ERROR(
          bs->LocateHandleBuffer(ByProtocol, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, NULL, &count, &handles)))
    return NULL;
  UINT8 *section = NULL;
  for (UINTN i = 0; i < count && section == NULL; ++i) {
    // The driver's own volume has already been tried. The loop ends at the first section found, so
    // later volumes are not read.
    if (handles[i] != ownVolume) section = ReadLayoutSection(handles[i], Size);
  }
  bs->FreePool(handles);
  return section;
}

// Builds the block from the file's section: entries at the built stride, each record holding
// the part of the file's entry that the areas use.
const UINT8 *BuildLayoutFromFile() {
  UINTN size = 0;
  UINT8 *section = FindLayoutSection(&size);
  if (section == NULL) return NULL;
  const UINT8 *result = NULL;
  // The file header's fields start at offset 16 because the section data begins with its 16-byte
  // subtype GUID.
  if (size >= kRomLayoutFileHeaderSize && ReadUnaligned32(section + 16) == kRomLayoutFileSignature) {
    UINT32 entrySize = ReadUnaligned32(section + 24);
    UINT32 count = ReadUnaligned32(section + 28);
    // Both sums are widened to 64 bits: an entrySize and count of 0x10000 each would multiply to 0
    // in 32 bits and pass the size test.
    UINT64 needed = kRomLayoutFileHeaderSize + static_cast<UINT64>(entrySize) * count;
    UINT64 total = kRomLayoutHeaderSize + static_cast<UINT64>(kRomLayoutBuiltStride) * count;
    // The block's length must fit the 16-bit HOB length field, which allows 1364 entries: 40 +
    // 1364 * 48 = 65512, while one more gives 65560.
    if (entrySize >= kRomAreaMinimumSize && needed <= size && total <= 0xFFFF) {
      UINT8 *block = static_cast<UINT8 *>(PoolAllocZeroed(total));
      if (block != NULL) {
        // The type and length go where a HOB header has them, so LoadRomLayout can read a built
        // block just like one from a table or a HOB.
        const UINT16 header[2] = {EFI_HOB_TYPE_GUID_EXTENSION, static_cast<UINT16>(total)};
        CopyMem(block, header, sizeof header);
        CopyMem(block + 8, &ROM_LAYOUT_TABLE_GUID, sizeof(EFI_GUID));
        WriteU32(block + 24, ReadUnaligned32(section + 20));
        WriteU32(block + 28, static_cast<UINT32>(kRomLayoutBuiltStride - kRomLayoutRecordHeaderSize));
        WriteU32(block + 32, kRomLayoutBuiltStride);
        for (UINT32 k = 0; k < count; ++k) {
          UINT8 *record = block + kRomLayoutHeaderSize + k * kRomLayoutBuiltStride;
          // Each record stores its own offset from the start of the block: 40, 88, 136 and so on.
          WriteU32(record, static_cast<UINT32>(record - block));
          // The source advances by the file's entrySize but only 40 bytes are taken, so longer
          // file entries lose their tail. The entrySize check above ensures that those 40 bytes
          // exist.
          CopyMem(record + kRomLayoutRecordHeaderSize, section + kRomLayoutFileHeaderSize + k * entrySize,
                  kRomLayoutBuiltStride - kRomLayoutRecordHeaderSize);
        }
        result = block;
      }
    }
  }
  // The block holds copies, so the section can be freed whether or not a block was built.
  gServices.BootServices->FreePool(section);
  return result;
}

// Index must be below AreaCount; nothing is checked here. The result points into the shared copy
// and is not to be freed.
const UINT8 *AreaAt(UINTN Index) {
  return gTrustedFv.Areas + Index * gTrustedFv.AreaSize;
}

// The first area a device-path node points into, or NULL.
const UINT8 *AreaOfNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (Node->Type == MEDIA_DEVICE_PATH && Node->SubType == MEDIA_PIWG_FW_VOL_DP &&
      DevicePathNodeLength(Node) >= sizeof(MEDIA_FW_VOL_DEVICE_PATH)) {
    // The name GUID directly follows the 4-byte node header.
    const UINT8 *name = reinterpret_cast<const UINT8 *>(Node) + sizeof(EFI_DEVICE_PATH_PROTOCOL);
    for (UINTN k = 0; k < gTrustedFv.AreaCount; ++k)
      if (CompareBytes(AreaAt(k) + kRomAreaNameOffset, name, sizeof(EFI_GUID)) == 0) return AreaAt(k);
  } else if (Node->Type == HARDWARE_DEVICE_PATH && Node->SubType == HW_MEMMAP_DP &&
             DevicePathNodeLength(Node) >= sizeof(MEMMAP_DEVICE_PATH)) {
    // The start address comes after the 4-byte node header and a 4-byte memory type, and may be
    // unaligned.
    UINT64 start = ReadUnaligned64(reinterpret_cast<const UINT8 *>(Node) + 8);
    for (UINTN k = 0; k < gTrustedFv.AreaCount; ++k) {
      UINT64 base = ReadUnaligned64(AreaAt(k) + kRomAreaBaseOffset);
      UINT64 size = ReadUnaligned32(AreaAt(k) + kRomAreaSizeOffset);
      // Testing base <= start first keeps the unsigned subtraction from wrapping for a node that
      // lies below the area.
      if (base <= start && start - base <= size) return AreaAt(k);
    }
  }
  return NULL;
}

// The FV2 handle whose path ends with a firmware-volume node named Name, or NULL.
EFI_HANDLE VolumeNamed(const EFI_GUID &Name) {
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  UINTN count = 0;
  EFI_HANDLE *handles = NULL;
  if (EFI_ERROR(
          bs->LocateHandleBuffer(ByProtocol, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, NULL, &count, &handles)))
    return NULL;
  EFI_HANDLE found = NULL;
  for (UINTN i = 0; i < count && found == NULL; ++i) {
    EFI_DEVICE_PATH_PROTOCOL *path = NULL;
    // An empty path has to be skipped as well: it has no last node, and the walk below would step
    // past its end node.
    if (EFI_ERROR(bs->HandleProtocol(handles[i], &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                     reinterpret_cast<void **>(&path))) ||
        !IsDevicePathWellFormed(path) || IsDevicePathEnd(path))
      continue;
    const EFI_DEVICE_PATH_PROTOCOL *last = path;
    while (!IsDevicePathEnd(NextDevicePathNode(last))) last = NextDevicePathNode(last);
    // The length is checked before the GUID is compared, so a short node is not read beyond its
    // end.
    if (last->Type == MEDIA_DEVICE_PATH && last->SubType == MEDIA_PIWG_FW_VOL_DP &&
        DevicePathNodeLength(last) >= sizeof(MEDIA_FW_VOL_DEVICE_PATH) &&
        CompareBytes(reinterpret_cast<const UINT8 *>(last) + 4, &Name, sizeof Name) == 0)
      found = handles[i];
  }
  bs->FreePool(handles);
  return found;
}

// Declared early because the HOB search and the trust walk call each other.
BOOLEAN IsTrustedFvWithin(EFI_HANDLE Fv, UINTN Depth);

// Steps 5 and 6: a volume that a HOB of HobType describes (same base and length) takes the
// trust of the volume named in that HOB.
BOOLEAN TrustFromVolumeHobs(UINT16 HobType, UINT64 Base, UINT64 Length, UINTN Depth, BOOLEAN *Decided) {
  const auto *hob = static_cast<const EFI_HOB_GENERIC_HEADER *>(GetHobList());
  for (; hob != NULL && hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST; hob = NextHob(hob)) {
    // A length shorter than the generic header, zero above all, could keep the walk from moving
    // forward, so the search stops there.
    if (hob->HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) break;
    if (hob->HobType != HobType) continue;
    EFI_GUID name;
    if (HobType == EFI_HOB_TYPE_FV3) {
      if (hob->HobLength < sizeof(EFI_HOB_FIRMWARE_VOLUME3)) continue;
      const auto *fv3 = reinterpret_cast<const EFI_HOB_FIRMWARE_VOLUME3 *>(hob);
      // Only FV3 HOBs that describe an extracted volume count; the FV2 branch has no such flag to
      // test.
      if (fv3->BaseAddress != Base || fv3->Length != Length || !fv3->ExtractedFv) continue;
      name = fv3->FvName;
    } else {
      if (hob->HobLength < sizeof(EFI_HOB_FIRMWARE_VOLUME2)) continue;
      const auto *fv2 = reinterpret_cast<const EFI_HOB_FIRMWARE_VOLUME2 *>(hob);
      if (fv2->BaseAddress != Base || fv2->Length != Length) continue;
      name = fv2->FvName;
    }
    // When no handle carries that name, the search goes on with later HOBs instead of refusing the
    // volume.
    EFI_HANDLE named = VolumeNamed(name);
    if (named != NULL) {
      *Decided = TRUE;
      // Decided lets the caller tell a volume found and refused from no matching HOB, since both
      // return FALSE.
      return IsTrustedFvWithin(named, Depth + 1);
    }
  }
  return FALSE;
}

// Applies the tests in a fixed order, and the first one that settles the matter wins. A missing
// path, block protocol or address means not trusted.
BOOLEAN IsTrustedFvWithin(EFI_HANDLE Fv, UINTN Depth) {
  // The volume asked about has depth 0, so up to 17 volumes are examined. Two volumes that lead to
  // each other end here at depth 17 with FALSE.
  if (Fv == NULL || Depth > kMaxVolumeChain) return FALSE;
  if (IsInTrustedFvList(Fv)) return TRUE;
  EFI_BOOT_SERVICES *bs = gServices.BootServices;

  EFI_DEVICE_PATH_PROTOCOL *path = NULL;
  if (EFI_ERROR(bs->HandleProtocol(Fv, &EFI_DEVICE_PATH_PROTOCOL_GUID, reinterpret_cast<void **>(&path))) ||
      !IsDevicePathWellFormed(path))
    return FALSE;
  if (!IsDevicePathEnd(path)) {
    const UINT8 *lastArea = NULL;
    for (const EFI_DEVICE_PATH_PROTOCOL *node = path; !IsDevicePathEnd(node);
         node = NextDevicePathNode(node)) {
      // Overwritten for each node, so after the loop it reflects the last node alone. A trusted
      // area at any node returns at once, while an untrusted one refuses the volume only when the
      // last node gave it.
      lastArea = AreaOfNode(node);
      if (lastArea != NULL && (ReadUnaligned32(lastArea + kRomAreaAttributesOffset) & kRomAreaTrusted) != 0)
        return TRUE;
    }
    if (lastArea != NULL) return FALSE;
  }

  EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *fvb = NULL;
  if (EFI_ERROR(
          bs->HandleProtocol(Fv, &EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL_GUID, reinterpret_cast<void **>(&fvb))))
    return FALSE;
  // A parent's answer is final; the HOBs are consulted only for volumes without a parent.
  if (fvb->ParentHandle != NULL) return IsTrustedFvWithin(fvb->ParentHandle, Depth + 1);

  EFI_PHYSICAL_ADDRESS base = 0;
  if (EFI_ERROR(fvb->GetPhysicalAddress(fvb, &base)) || base == 0) return FALSE;
  // Offset 32 of a firmware volume header is FvLength, after the zero vector and the file system
  // GUID. It is read straight from the mapped volume.
  UINT64 length = ReadUnaligned64(reinterpret_cast<const UINT8 *>(base) + 32);

  BOOLEAN decided = FALSE;
  // FV3 HOBs go first, and FV2 HOBs are searched only if none of them led to a volume with a
  // handle.
  BOOLEAN trusted = TrustFromVolumeHobs(EFI_HOB_TYPE_FV3, base, length, Depth, &decided);
  if (decided) return trusted;
  trusted = TrustFromVolumeHobs(EFI_HOB_TYPE_FV2, base, length, Depth, &decided);
  if (decided) return trusted;
  return FALSE;
}

// Grows the list ten slots at a time: the first append allocates 10 and the eleventh makes it 20.
// If growing fails, the fields keep their old values and Fv is not added.
BOOLEAN AppendTrustedFv(EFI_HANDLE Fv) {
  TrustedFvState &s = gTrustedFv;
  if (s.TrustedFvCount == s.TrustedFvCapacity) {
    UINTN capacity = s.TrustedFvCapacity + kTrustedFvListGrowth;
    void *grown =
        PoolRealloc(s.TrustedFvCapacity * sizeof(EFI_HANDLE), capacity * sizeof(EFI_HANDLE), s.TrustedFvList);
    if (grown == NULL) return FALSE;
    s.TrustedFvList = static_cast<EFI_HANDLE *>(grown);
    s.TrustedFvCapacity = capacity;
  }
  s.TrustedFvList[s.TrustedFvCount++] = Fv;
  return TRUE;
}

void EFIAPI OnNewFirmwareVolume(EFI_EVENT, void *) {
  for (;;) {
    EFI_HANDLE handle = NULL;
    UINTN size = sizeof handle;
    // ByRegisterNotify hands out one new handle per call, so room for a single handle is enough.
    // The loop runs until an error says that none are left, because one signal may stand for
    // several volumes.
    if (EFI_ERROR(gServices.BootServices->LocateHandle(ByRegisterNotify, NULL, gTrustedFv.FvRegistration,
                                                       &size, &handle)))
      return;
    if (IsTrustedFv(handle)) AppendTrustedFv(handle);
  }
}

void EFIAPI OnReadyToBoot(EFI_EVENT Event, void *) {
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  if (gTrustedFv.FvNotifyEvent != NULL) bs->CloseEvent(gTrustedFv.FvNotifyEvent);
  gTrustedFv.FvNotifyEvent = NULL;
  // Closing its own event makes this a one-time handler. Clearing both fields leaves no closed
  // event behind in the shared state.
  bs->CloseEvent(Event);
  gTrustedFv.ReadyToBootEvent = NULL;
}

}  // namespace

// Only overwrites the fields: it frees no pool blocks and closes no events.
void ResetTrustedFvState() {
  gTrustedFv = TrustedFvState{};
}

void LoadRomLayout() {
  void *table = NULL;
  const UINT8 *block = NULL;
  BOOLEAN fromHob = FALSE;
  // An installed table wins over the HOB, and the file is searched only when neither exists.
  if (!EFI_ERROR(FindConfigurationTable(&ROM_LAYOUT_TABLE_GUID, &table)) && table != NULL) {
    block = static_cast<const UINT8 *>(table);
  } else if (const EFI_HOB_GUID_TYPE *hob = FindGuidHob(&ROM_LAYOUT_TABLE_GUID)) {
    block = reinterpret_cast<const UINT8 *>(hob);
    fromHob = TRUE;
  } else {
    block = BuildLayoutFromFile();
  }
  if (block == NULL) return;
  gTrustedFv.RomLayout = block;
  // All three sources share the HOB form, so the 16-bit length at offset 2 applies to each.
  UINTN total = ReadUnaligned16(block + 2);
  CopyAreas(block, total);
  if (fromHob) {
    // Runtime services data outlasts boot services, as a configuration table's contents should.
    // RomLayout goes on pointing at the HOB.
    void *copy = PoolAllocCopy(EfiRuntimeServicesData, total, block);
    if (copy != NULL &&
        EFI_ERROR(gServices.BootServices->InstallConfigurationTable(&ROM_LAYOUT_TABLE_GUID, copy)))
      PoolFree(copy);
  }
}

void StartFvTracking() {
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  EFI_EVENT readyToBoot = NULL;
  if (!EFI_ERROR(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnReadyToBoot, NULL,
                                   &READY_TO_BOOT_EVENT_GROUP_GUID, &readyToBoot)))
    gTrustedFv.ReadyToBootEvent = readyToBoot;
  // The registration is stored in the shared state because the handler passes it to LocateHandle
  // to fetch the new volumes. Tracking starts even if the ready-to-boot event could not be
  // created.
  gTrustedFv.FvNotifyEvent =
      NotifyOnProtocol(&EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, OnNewFirmwareVolume, &gTrustedFv.FvRegistration);
}

BOOLEAN IsTrustedFv(EFI_HANDLE Fv) {
  return IsTrustedFvWithin(Fv, 0);
}

BOOLEAN IsInTrustedFvList(EFI_HANDLE Fv) {
  for (UINTN i = 0; i < gTrustedFv.TrustedFvCount; ++i)
    if (gTrustedFv.TrustedFvList[i] == Fv) return TRUE;
  return FALSE;
}
