// The few Windows calls of the flash agent, behind one seam: the real ones in the Windows
// libraries, a scriptable fake in host builds.
#pragma once

#include "flash_agent/agent_types.h"

struct PrivilegeId {
  UINT32 LowPart;
  int32_t HighPart;
};

// GetSystemFirmwareTable: bytes of the table (or needed size when `size` is too small), 0 on failure.
UINT32 WinGetSystemFirmwareTable(UINT32 provider, UINT32 tableId, void *buffer, UINT32 size);
// GetFirmwareEnvironmentVariableW: bytes read, 0 on failure (including a too small buffer).
UINT32 WinGetFirmwareEnvironmentVariable(const WCHAR16 *name, const WCHAR16 *guid, void *buffer, UINT32 size);
// OpenProcessToken(GetCurrentProcess(), access, &token).
bool WinOpenProcessToken(UINT32 access, void **token);
bool WinLookupPrivilegeValue(const WCHAR16 *name, PrivilegeId *id);
// AdjustTokenPrivileges enabling every listed privilege in one call.
bool WinEnableTokenPrivileges(void *token, const PrivilegeId *ids, UINT32 count);
void WinCloseHandle(void *handle);
void *WinAllocate(size_t size);
void WinFree(void *block);
