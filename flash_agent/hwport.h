// The hardware-access library (hwport.dll) as the flash agent uses it. "Success" is a nonzero
// result. The records passed to the SMM communication calls are fixed byte layouts.
#pragma once

#include "flash_agent/agent_types.h"

#if defined(_WIN32) && !defined(HWPORT_IMPLEMENTATION)
#define TVIO_DECL __declspec(dllimport)
#elif defined(_WIN32)
#define TVIO_DECL __declspec(dllexport)
#else
#define TVIO_DECL __attribute__((visibility("default")))
#endif

#pragma pack(push, 1)
// Revision-1 SMM communication buffer request.
struct SmmRequest1 {
  UINT32 Signature;  // 0xD9
  UINT32 Operation;  // 0xC0000001 obtain, 0xC0000002 release
  UINT32 One;
  UINT32 Size;
  UINT64 LinearAddress;    // out
  UINT64 PhysicalAddress;  // out
};
static_assert(sizeof(SmmRequest1) == 32);

// Revision-2 SMM communication control record.
struct SmmControlRecord {
  UINT16 Revision;         // 0
  UINT64 TableValue64;     // 2
  UINT32 TableValueA;      // 10
  UINT32 TableValueB;      // 14
  UINT64 RevisionCopy;     // 18
  UINT64 BufferPhysical;   // 26, out
  UINT32 OperationStatus;  // 34, in: operation, out: status
  UINT32 BufferValid;      // 38, out
  UINT32 SizeOrValue;      // 42
  UINT32 One;              // 46
  UINT8 Reserved50[8];     // 50
  UINT64 AddressLow;       // 58
  UINT64 AddressHigh;      // 66
  UINT8 Reserved74[24];    // 74
  UINT64 BufferLinear;     // 98, out
};
static_assert(sizeof(SmmControlRecord) == 106);
static_assert(offsetof(SmmControlRecord, OperationStatus) == 34);
static_assert(offsetof(SmmControlRecord, AddressLow) == 58);
static_assert(offsetof(SmmControlRecord, BufferLinear) == 98);
#pragma pack(pop)

constexpr UINT32 kSmmOperationObtain = 0xC0000001;
constexpr UINT32 kSmmOperationRelease = 0xC0000002;
constexpr UINT32 kSmmOperationAnnounce = 0xC0000004;

extern "C" {
TVIO_DECL void FA_CALL TVIO_SendDebugString(const WCHAR16 *format, ...);
TVIO_DECL UINT32 FA_CALL TVIO_AllocateMemory(UINT32 size, UINT32 *physicalAddress, UINT32 *linearAddress);
TVIO_DECL void FA_CALL TVIO_FreeMemory(UINT32 physicalAddress, UINT32 linearAddress);
TVIO_DECL UINT32 FA_CALL TVIO_GetROMData(void **data, UINT32 size, UINT32 offset);
TVIO_DECL void FA_CALL TVIO_FreeROMData(void *data);
TVIO_DECL UINT32 FA_CALL TVIO_SmiFlash(UINT32 smiNumber, UINT32 physicalAddress);
TVIO_DECL UINT32 FA_CALL TVIO_SmmLock(SmmRequest1 *request);
TVIO_DECL UINT32 FA_CALL TVIO_SmmUnlock(SmmRequest1 *request);
TVIO_DECL UINT32 FA_CALL TVIO_SmmControl(SmmControlRecord *request);
}
