// "LastBoot": which option this platform booted last and how often in a row, as the ready-to-boot
// recorder leaves it for the platform's fast-boot policy provider. 38 bytes, packed,
// little-endian; the reserved bytes are 0 when the record is created and kept when it is updated.
#pragma once

#include "firmware_support/uefi/base.h"

// BootFlags bit 0: the option is a UEFI option (set) or a legacy BBS option (clear).
inline constexpr UINT8 kLastBootFlagUefi = 0x01;
// BootFlags bit 1: cleared whenever a record is created.
inline constexpr UINT8 kLastBootFlagBit1 = 0x02;

#pragma pack(push, 1)
struct LastBootRecord {
  UINT16 BootOptionNumber;  // the #### of the option recorded
  UINT8 BootFlags;
  UINT8 Reserved3[4];
  UINT32 RepeatCount;  // 0 when created, +1 at each later ready-to-boot that finds the record
  UINT8 Reserved11[27];
};
#pragma pack(pop)

static_assert(offsetof(LastBootRecord, BootOptionNumber) == 0);
static_assert(offsetof(LastBootRecord, BootFlags) == 2);
static_assert(offsetof(LastBootRecord, RepeatCount) == 7);
static_assert(offsetof(LastBootRecord, Reserved11) == 11);
static_assert(sizeof(LastBootRecord) == 38);
