// The platform's fast-boot settings: the record its fast-boot policy protocol publishes as its
// interface. Another platform driver fills it from setup and from the boot records the boot
// manager left at the previous boot; the boot manager reads it and writes two of its fields.
//
// The byte offsets are fixed by the provider; bytes not named here belong to the provider and are
// never touched. The fields after InFastBoot are this system's own extension of the record (see
// LastBootRecordSize).
#pragma once

#include "firmware_support/uefi/base.h"

// {0302CB4F-AF05-4A16-99A9-31ADCF870890}
inline constexpr EFI_GUID FastBootPolicyProtocolGuid =
    FW_GUID(0x0302CB4F, 0xAF05, 0x4A16, 0x99, 0xA9, 0x31, 0xAD, 0xCF, 0x87, 0x08, 0x90);

// BootIsUefi: the recorded boot is a UEFI boot that the fast path boots by itself.
inline constexpr UINT8 kFastBootRecordIsUefi = 1;
// UsbMode: connect only the USB ports of UsbPortTable.
inline constexpr UINT8 kFastBootUsbModeLimited = 2;

#pragma pack(push, 1)
struct FastBootPolicy {
  UINT8 FastBootEnabled;          // 0x00  0: fast boot off, the decision step does nothing
  UINT8 BootIsUefi;               // 0x01  kFastBootRecordIsUefi, or a legacy boot
  UINT16 LastBootOption;          // 0x02  #### of the recorded boot (the fast path may correct it)
  UINT8 Provider04[2];            // 0x04
  void *LastBootRecord;           // 0x06  the recorded boot in the "FastBootOption" layout
  UINT8 Provider0E;               // 0x0E
  UINT8 LastBootValid;            // 0x0F  non-zero: a "LastBoot" record exists and was accepted
  UINT32 ResumeCount;             // 0x10  on S4 resume fast boot only while this is above 0
  UINT8 Provider14[8];            // 0x14
  UINT8 IgnoreResumeRule;         // 0x1C  non-zero: S4 resume is not treated apart
  UINT8 CheckLastBootOption;      // 0x1D
  UINT8 Provider1E;               // 0x1E
  UINT8 StorageConnectMode;       // 0x1F
  UINT8 ConnectVideo;             // 0x20
  UINT8 UsbMode;                  // 0x21
  void *UsbPortTable;             // 0x22  16-byte entries
  UINT8 UsbPortCount;             // 0x2A
  UINT8 Provider2B[7];            // 0x2B
  UINT8 EnablePs2Keyboard;        // 0x32
  UINT8 EnableVendorDevices;      // 0x33
  UINT16 InterruptPollTimeout;    // 0x34  milliseconds
  UINT8 EnableSerialConsole;      // 0x36
  UINT8 ConnectNetworkRecursive;  // 0x37
  UINT8 EnableNvme;               // 0x38
  UINT8 EnableUfs;                // 0x39
  void *SkipClassList;            // 0x3A  {base class, subclass} byte pairs
  UINT64 SkipClassListSize;       // 0x42  bytes
  UINT8 Provider4A;               // 0x4A
  UINT8 BootWithoutEngine;        // 0x4B
  UINT8 InFastBoot;               // 0x4C  written by the boot manager: 1 while the fast path runs
  // Bytes readable at LastBootRecord. The fixed layout gives the record no size, and a record
  // from outside walked without one can run past its end (a damaged path never ends); a
  // provider that sets LastBootRecord sets this too, and 0 means the record is not to be read.
  UINT32 LastBootRecordSize;  // 0x4D
};
#pragma pack(pop)

static_assert(offsetof(FastBootPolicy, FastBootEnabled) == 0x00);
static_assert(offsetof(FastBootPolicy, BootIsUefi) == 0x01);
static_assert(offsetof(FastBootPolicy, LastBootOption) == 0x02);
static_assert(offsetof(FastBootPolicy, LastBootRecord) == 0x06);
static_assert(offsetof(FastBootPolicy, LastBootValid) == 0x0F);
static_assert(offsetof(FastBootPolicy, ResumeCount) == 0x10);
static_assert(offsetof(FastBootPolicy, IgnoreResumeRule) == 0x1C);
static_assert(offsetof(FastBootPolicy, CheckLastBootOption) == 0x1D);
static_assert(offsetof(FastBootPolicy, StorageConnectMode) == 0x1F);
static_assert(offsetof(FastBootPolicy, ConnectVideo) == 0x20);
static_assert(offsetof(FastBootPolicy, UsbMode) == 0x21);
static_assert(offsetof(FastBootPolicy, UsbPortTable) == 0x22);
static_assert(offsetof(FastBootPolicy, UsbPortCount) == 0x2A);
static_assert(offsetof(FastBootPolicy, EnablePs2Keyboard) == 0x32);
static_assert(offsetof(FastBootPolicy, EnableVendorDevices) == 0x33);
static_assert(offsetof(FastBootPolicy, InterruptPollTimeout) == 0x34);
static_assert(offsetof(FastBootPolicy, EnableSerialConsole) == 0x36);
static_assert(offsetof(FastBootPolicy, ConnectNetworkRecursive) == 0x37);
static_assert(offsetof(FastBootPolicy, EnableNvme) == 0x38);
static_assert(offsetof(FastBootPolicy, EnableUfs) == 0x39);
static_assert(offsetof(FastBootPolicy, SkipClassList) == 0x3A);
static_assert(offsetof(FastBootPolicy, SkipClassListSize) == 0x42);
static_assert(offsetof(FastBootPolicy, BootWithoutEngine) == 0x4B);
static_assert(offsetof(FastBootPolicy, InFastBoot) == 0x4C);
static_assert(offsetof(FastBootPolicy, LastBootRecordSize) == 0x4D);
static_assert(sizeof(FastBootPolicy) == 0x51);
