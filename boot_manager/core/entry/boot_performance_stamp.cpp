/*
 * Writes a scaled time-stamp counter value into the boot performance table when the watched
 * protocol is installed. WatchBootPerformanceStamp registers StampBootPerformance, which gets the
 * vendor record's address from a variable, follows it to the table, checks the table and stores
 * the stamp. gBootPerfStamp caches the record's address between notifications.
 */
#include "boot_manager/core/entry/boot_performance_stamp.h"

#include "boot_manager/core/boot_manager_guids.h"
#include "firmware_support/cpu_access.h"
#include "firmware_support/memory.h"
#include "firmware_support/notify.h"
#include "firmware_support/services.h"

BootPerformanceStampState gBootPerfStamp = {};

namespace {

inline constexpr CHAR16 kFpdtVolatileName[] = u"FPDT_Volatile";

UINT64 ReadU64(UINT64 Address, UINTN Offset) {
  // Copied into a local, so the address need not be aligned to 8 bytes.
  UINT64 value = 0;
  CopyMem(&value, reinterpret_cast<const void *>(Address + Offset), sizeof(value));
  return value;
}

bool VendorRecordUsable(UINT64 Record) {
  // The test for 0 comes first because the two reads dereference the address.
  return Record != 0 && ReadU64(Record, kVendorPerfRecordTableOffset) != 0 &&
         ReadU64(Record, kVendorPerfRecordMultiplierOffset) != 0;
}

// The vendor performance record, read again while the cached one is unusable; 0 when none.
UINT64 VendorPerfRecord() {
  if (VendorRecordUsable(gBootPerfStamp.VendorPerfRecord)) return gBootPerfStamp.VendorPerfRecord;

  UINT64 record = 0;
  UINTN size = sizeof(record);
  EFI_STATUS status =
      gServices.RuntimeServices->GetVariable(kFpdtVolatileName, &VendorGlobalGuid, NULL, &size, &record);
  // Any size but 8 bytes is refused, since the value is used as a full 64-bit address.
  if (EFI_ERROR(status) || size != sizeof(record)) return 0;
  // Cached even if its fields are still 0: the next call checks them again and, if they are still
  // unset, reads the variable once more.
  gBootPerfStamp.VendorPerfRecord = record;
  return VendorRecordUsable(record) ? record : 0;
}

}  // namespace

void WatchBootPerformanceStamp() {
  gBootPerfStamp.Event =
      NotifyOnProtocol(&BootPerfStampProtocolGuid, StampBootPerformance, &gBootPerfStamp.Registration);
}

void EFIAPI StampBootPerformance(EFI_EVENT Event, void *Context) {
  UINT64 record = VendorPerfRecord();
  if (record == 0) return;
  UINT64 table = ReadU64(record, kVendorPerfRecordTableOffset);
  // The multiplier is in millionths: 500000 turns a counter value of 3000 into a stamp of 1500.
  UINT64 multiplier = ReadU64(record, kVendorPerfRecordMultiplierOffset);

  UINT32 signature = 0;
  UINT16 recordType = 0;
  CopyMem(&signature, reinterpret_cast<const void *>(table), sizeof(signature));
  CopyMem(&recordType, reinterpret_cast<const void *>(table + kFbptFirstRecordTypeOffset),
          sizeof(recordType));
  // Checked before the write below, which would otherwise change unrelated memory at byte 32 of
  // something else.
  if (signature != kFbptSignature || recordType != kFbptBasicBootRecordType) return;

  // Unsigned 64-bit arithmetic: the product wraps before the division.
  UINT64 stamp = ReadTimeStampCounter() * multiplier / 1000000;
  CopyMem(reinterpret_cast<void *>(table + kFbptOsLoaderStartImageStartOffset), &stamp, sizeof(stamp));
}
