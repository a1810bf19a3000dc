// The boot-performance stamp: whenever BootPerfStampProtocol is installed, the time-stamp
// counter, scaled by the platform's multiplier, is written into the OsLoaderStartImageStart
// field of the firmware basic boot performance table.
#pragma once

#include "firmware_support/uefi/system_table.h"

// "FPDT_Volatile" under VendorGlobalGuid holds the address of the platform's vendor
// performance record, which names the table and the multiplier.
inline constexpr UINTN kVendorPerfRecordTableOffset = 8;
inline constexpr UINTN kVendorPerfRecordMultiplierOffset = 16;

// Firmware basic boot performance table: "FBPT", the first record's type at byte 8 (2 for the
// basic boot performance record) and its OsLoaderStartImageStart at byte 32.
inline constexpr UINT32 kFbptSignature = 0x54504246;  // "FBPT"
inline constexpr UINTN kFbptFirstRecordTypeOffset = 8;
inline constexpr UINT16 kFbptBasicBootRecordType = 2;
inline constexpr UINTN kFbptOsLoaderStartImageStartOffset = 32;

struct BootPerformanceStampState {
  EFI_EVENT Event;
  void *Registration;
  UINT64 VendorPerfRecord;  // cached content of "FPDT_Volatile"; 0 until read
};

extern BootPerformanceStampState gBootPerfStamp;

// Creates the notification on BootPerfStampProtocol (not signalled at creation).
void WatchBootPerformanceStamp();

// The notification function.
void EFIAPI StampBootPerformance(EFI_EVENT Event, void *Context);
