// The platform's BIOS Guard configuration protocol: where BIOS Guard memory lies and which I/O
// port starts BIOS Guard. Only the leading packed record is relied on.
#pragma once

#include "firmware_support/uefi/system_table.h"

inline constexpr EFI_GUID BiosGuardConfigProtocolGuid =
    FW_GUID(0x07B7913F, 0x041E, 0x4EEC, 0x93, 0xEF, 0xBD, 0xDA, 0x0D, 0xD2, 0xD1, 0xEC);

#pragma pack(push, 1)
struct BiosGuardMemoryConfig {
  UINT64 GuardMemoryBase;    // physical address of BIOS Guard memory
  UINT8 GuardMemorySizeMiB;  // its size in MiB
  UINT16 TriggerPort;        // a write of 0 to this port runs BIOS Guard over the memory
};
#pragma pack(pop)
static_assert(sizeof(BiosGuardMemoryConfig) == 11);

struct BiosGuardConfigProtocol {
  const BiosGuardMemoryConfig *MemoryConfig;
};
