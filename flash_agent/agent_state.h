// Module state of the flash agent: lives for the process (the Windows libraries have no entry
// point), zero at load. Host tests start each case with ResetAgentState().
#pragma once

#include "flash_agent/agent_types.h"
#include "flash_agent/hwport.h"

constexpr UINT32 FLAG_VALIDATE_ONLY = 0x80000000;
constexpr UINT32 FLAG_WRITE_REGIONS = 0x00000010;

enum FlashUpdateMode : UINT8 {
  SmiFlashMode = 0,
  BiosGuardMode = 1,
  BiosGuardMeUpMode = 2,
  APLMode = 3,
};

// A block of physical memory from TVIO_AllocateMemory.
struct PhysicalBlock {
  UINT32 Physical;
  UINT32 Linear;
  UINT8 *Pointer() const { return LinearPointer(Linear); }
  bool Present() const { return Linear != 0; }
};

// What the compatibility steps found in the running firmware and in the new image.
struct BootEfiView {
  UINT8 Bytes[128];  // the record from its signature; bytes past the search window read as 0
  const char *ProjectName() const { return reinterpret_cast<const char *>(Bytes + 14); }
  const char *ProjectName2() const { return reinterpret_cast<const char *>(Bytes + 44); }
  const char *BrandTag() const { return reinterpret_cast<const char *>(Bytes + 74); }
  const char *ExtraTag() const { return reinterpret_cast<const char *>(Bytes + 106); }
  UINT8 HwCompatVersion() const { return Bytes[11]; }
};

struct CallState {
  UINT32 UpdateFlags;
  FlashUpdateMode Mode;
  void *Target;
  void *RomBase;
  UINT32 RomBytes;  // bytes read into RomBase
  const UINT8 *BootBlockWindow;
  UINT32 BootBlockWindowLength;
  PhysicalBlock TransferBuffer;
  PhysicalBlock DescriptorBuffer;
  UINT8 CommandRecord[17];
  BootEfiView CurrentRecord;
  BootEfiView IncomingRecord;
};

struct SmmCommTableValues {
  UINT16 Revision;
  UINT64 Value64;
  UINT32 ValueA;
  UINT32 ValueB;
};

struct HandoffState {
  bool Succeeded;  // once true, every later hand-off of the process returns 0 at once
  PhysicalBlock SecureBuffer;
  PhysicalBlock OfbdBuffer;
  bool OfbdBuffersReady;
  UINT16 CommRevision;  // 0 without the ACPI table
  UINT32 CommBufferSize;
  UINT32 Rev1Physical;
  UINT32 Rev1Linear;
  SmmControlRecord Control;
  PhysicalBlock BiosGuardBuffer;
  PhysicalBlock BgStatus;
  PhysicalBlock BgTransferRecord;
  PhysicalBlock BgTransferData;
  PhysicalBlock BgCommandRecord;
  bool BgActiveKnown;
  bool BgActive;
};

struct AgentState {
  CallState Call;
  HandoffState Handoff;
};

extern AgentState gAgent;

#if !defined(_WIN32)
// Host builds: back to the state of a freshly loaded library (module state and configuration).
void ResetAgentState();
#endif
