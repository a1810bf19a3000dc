// The seam's Windows side: kernel32, advapi32 and the run-time's malloc/free.
#include <stdlib.h>
#include <windows.h>

#include "flash_agent/windows_layer.h"

UINT32 WinGetSystemFirmwareTable(UINT32 provider, UINT32 tableId, void *buffer, UINT32 size) {
  return GetSystemFirmwareTable(provider, tableId, buffer, size);
}

UINT32 WinGetFirmwareEnvironmentVariable(const WCHAR16 *name, const WCHAR16 *guid, void *buffer,
                                         UINT32 size) {
  return GetFirmwareEnvironmentVariableW(reinterpret_cast<LPCWSTR>(name), reinterpret_cast<LPCWSTR>(guid),
                                         buffer, size);
}

// The token is stored only on success, and the caller then owns it and closes it with
// WinCloseHandle. GetCurrentProcess returns a pseudo handle that needs no closing.
bool WinOpenProcessToken(UINT32 access, void **token) {
  HANDLE handle = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), access, &handle)) return false;
  *token = handle;
  return true;
}

bool WinLookupPrivilegeValue(const WCHAR16 *name, PrivilegeId *id) {
  LUID luid;
  // A null system name looks the privilege up on the local machine.
  if (!LookupPrivilegeValueW(nullptr, reinterpret_cast<LPCWSTR>(name), &luid)) return false;
  id->LowPart = luid.LowPart;
  id->HighPart = luid.HighPart;
  return true;
}

bool WinEnableTokenPrivileges(void *token, const PrivilegeId *ids, UINT32 count) {
  // Laid out like TOKEN_PRIVILEGES, whose own array is declared with one entry, but with room for
  // three.
  struct {
    DWORD PrivilegeCount;
    LUID_AND_ATTRIBUTES Privileges[3];
  } privileges;
  // Must come before the loop, which would otherwise write past the array.
  if (count > 3) return false;
  privileges.PrivilegeCount = count;
  for (UINT32 i = 0; i < count; ++i) {
    privileges.Privileges[i].Luid.LowPart = ids[i].LowPart;
    privileges.Privileges[i].Luid.HighPart = ids[i].HighPart;
    privileges.Privileges[i].Attributes = SE_PRIVILEGE_ENABLED;
  }
  if (!AdjustTokenPrivileges(token, FALSE, reinterpret_cast<PTOKEN_PRIVILEGES>(&privileges), 0, nullptr,
                             nullptr))
    return false;
  // AdjustTokenPrivileges can succeed without granting every privilege and tells so only through
  // the last error, which must be read before another call changes it.
  return GetLastError() == ERROR_SUCCESS;
}

void WinCloseHandle(void *handle) {
  CloseHandle(handle);
}
void *WinAllocate(size_t size) {
  return malloc(size);
}
void WinFree(void *block) {
  free(block);
}
