/*
 * Builds the image execution information table and the one-entry signature lists stored in it.
 * RecordCertificateList turns each certificate record into a list with MakeSignatureList and
 * passes it to AddImageExecutionInfo, which copies it into a larger table. The table is published
 * as a configuration table and found again there on each call, so this code keeps no pointer to
 * it. Entries are packed, so their fields are read and written by byte copies.
 */
#include "image_security/execution_info.h"

#include "firmware_support/device_path_util.h"
#include "firmware_support/memory.h"
#include "firmware_support/pool.h"
#include "firmware_support/services.h"
#include "firmware_support/strings.h"
#include "firmware_support/tables.h"

namespace {

constexpr UINTN kCertificateRecordSize = 12;

// Whether Entry already holds Name and a list equal to Signature (type, size and contents).
bool IsDuplicate(const UINT8 *Entry, const CHAR16 *Name, UINTN NameSize, UINTN PathSize,
                 const EFI_SIGNATURE_LIST *Signature) {
  UINT32 infoSize = ReadUnaligned32(Entry + 4);
  if (Name == NULL || infoSize <= NameSize + kExecutionEntryHeaderSize) return false;
  if (CompareBytes(Entry + kExecutionEntryHeaderSize, Name, NameSize) != 0) return false;
  // The minimum size for the reads below. With the name "db" (6 bytes with its terminator), a
  // 40-byte path and a SignatureSize of 48, it is 8 + 28 + 6 + 40 + 48 = 130.
  if (Signature == NULL || infoSize < kExecutionEntryHeaderSize + sizeof(EFI_SIGNATURE_LIST) + NameSize +
                                          PathSize + Signature->SignatureSize)
    return false;
  // Assumes that the stored path is PathSize bytes long; the path's own bytes are not compared.
  const UINT8 *list = Entry + kExecutionEntryHeaderSize + NameSize + PathSize;
  EFI_SIGNATURE_LIST header;
  CopyMem(&header, list, sizeof header);
  if (!(header.SignatureType == Signature->SignatureType) || header.SignatureSize != Signature->SignatureSize)
    return false;
  // The bytes right after the list header are compared, which cover the owner and data of a
  // one-entry list with no extra header.
  return Signature->SignatureSize == 0 ||
         CompareBytes(list + sizeof header, reinterpret_cast<const UINT8 *>(Signature) + sizeof header,
                      Signature->SignatureSize) == 0;
}

}  // namespace

void AddImageExecutionInfo(UINT32 Action, const CHAR16 *Name, const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                           const EFI_SIGNATURE_LIST *Signature, UINTN SignatureSize) {
  if (DevicePath == NULL) return;
  if (Signature == NULL) SignatureSize = 0;
  // A list shorter than its own header and entries is not compared against the table.
  const EFI_SIGNATURE_LIST *comparable =
      Signature != NULL && SignatureSize >= sizeof(EFI_SIGNATURE_LIST) + Signature->SignatureSize ? Signature
                                                                                                  : NULL;
  // The size includes the terminator, so a NULL name and an empty one both take 2 bytes.
  const UINTN nameSize = Name == NULL ? sizeof(CHAR16) : (WideStrLength(Name) + 1) * sizeof(CHAR16);
  const UINTN pathSize = GetDevicePathSize(DevicePath);

  void *table = NULL;
  UINTN oldSize = kExecutionTableHeaderSize;
  UINTN count = 0;
  if (!EFI_ERROR(FindConfigurationTable(&EFI_IMAGE_SECURITY_DATABASE_GUID, &table)) && table != NULL) {
    const UINT8 *base = static_cast<const UINT8 *>(table);
    CopyMem(&count, base, sizeof count);
    for (UINTN i = 0; i < count; ++i) {
      const UINT8 *entry = base + oldSize;
      if (IsDuplicate(entry, Name, nameSize, pathSize, comparable)) return;
      // After the loop oldSize is the size of the whole table: entries of 130 and 100 bytes take
      // it from 8 to 138 and then 238, where the new entry goes.
      oldSize += ReadUnaligned32(entry + 4);
    }
  }

  const UINTN infoSize = kExecutionEntryHeaderSize + nameSize + pathSize + SignatureSize;
  // Runtime memory, because the operating system reads the table after boot services have ended.
  UINT8 *grown = static_cast<UINT8 *>(PoolAllocOfType(EfiRuntimeServicesData, oldSize + infoSize));
  if (grown == NULL) return;
  if (table != NULL) CopyMem(grown, table, oldSize);
  ++count;
  // Overwrites the old count that came along with the copied table.
  CopyMem(grown, &count, sizeof count);
  UINT8 *entry = grown + oldSize;
  // InfoSize counts the entry's own header too; the walk above relies on that to reach the next
  // entry.
  const UINT32 header[2] = {Action, static_cast<UINT32>(infoSize)};
  CopyMem(entry, header, sizeof header);
  UINT8 *at = entry + kExecutionEntryHeaderSize;
  if (Name != NULL) {
    CopyMem(at, Name, nameSize);
  } else {
    ZeroBytes(at, nameSize);
  }
  at += nameSize;
  if (pathSize != 0) CopyMem(at, DevicePath, pathSize);
  at += pathSize;
  if (SignatureSize != 0) CopyMem(at, Signature, SignatureSize);

  // The new table is installed before the old one is freed, so the system table never points at
  // freed memory. If the installation fails, the old table stays in place.
  if (EFI_ERROR(
          gServices.BootServices->InstallConfigurationTable(&EFI_IMAGE_SECURITY_DATABASE_GUID, grown))) {
    PoolFree(grown);
    return;
  }
  if (table != NULL) PoolFree(table);
}

EFI_STATUS MakeSignatureList(const UINT8 *Data, UINTN DataSize, const EFI_GUID *Type,
                             EFI_SIGNATURE_LIST **List, UINTN *ListSize) {
  // For a 32-byte SHA-256 digest the list takes 28 + 16 + 32 = 76 bytes and its SignatureSize is
  // 48, owner included. The zeroed allocation supplies the owner.
  UINTN size = DataSize + kOneEntryListOverhead;
  auto *list = static_cast<EFI_SIGNATURE_LIST *>(PoolAllocZeroed(size));
  if (list == NULL) return EFI_OUT_OF_RESOURCES;
  list->SignatureType = *Type;
  list->SignatureListSize = static_cast<UINT32>(size);
  list->SignatureHeaderSize = 0;
  list->SignatureSize = static_cast<UINT32>(DataSize + kSignatureOwnerSize);
  if (DataSize != 0) CopyMem(reinterpret_cast<UINT8 *>(list) + kOneEntryListOverhead, Data, DataSize);
  *List = list;
  *ListSize = size;
  return EFI_SUCCESS;
}

void RecordCertificateList(const UINT8 *List, UINTN ListSize, UINT32 Action, const CHAR16 *Name,
                           const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  if (List == NULL || ListSize == 0) return;
  const UINTN records = List[0];
  for (UINTN k = 0; k < records; ++k) {
    // Record 1 starts at byte 13, so the list must have at least 25 bytes for it. Records before a
    // cut-off one have already been entered.
    const UINTN at = 1 + k * kCertificateRecordSize;
    // The whole record must lie inside the list, not only its first byte.
    if (at + kCertificateRecordSize > ListSize) return;
    UINT32 length = ReadUnaligned32(List + at);
    UINT64 address;
    CopyMem(&address, List + at + 4, sizeof address);
    EFI_SIGNATURE_LIST *list = NULL;
    UINTN listSize = 0;
    // A certificate that finds no memory is passed over and the next one is still tried.
    if (EFI_ERROR(MakeSignatureList(reinterpret_cast<const UINT8 *>(address), length, &EFI_CERT_X509_GUID,
                                    &list, &listSize)))
      continue;
    AddImageExecutionInfo(Action, Name, DevicePath, list, listSize);
    // The table holds its own copy by now.
    PoolFree(list);
  }
}
