/*
 * Plays the Windows calls against one heap-held FakeWindows: its flags and byte vectors decide
 * what a call returns, and its counters and strings record what was asked. Fake() creates that
 * state on first use and ResetFakeWindows drops it, so answers must be set after a reset, not
 * before. The token calls share a path: privilege names are recorded at lookup and dropped again
 * if the adjustment is refused.
 */
#include "platform_sim/hwport/windows_fake.h"

#include <stdlib.h>
#include <string.h>

#include "flash_agent/windows_layer.h"
#include "platform_sim/hwport/smm_comm_table.h"

namespace {
FakeWindows *gFake = nullptr;
constexpr UINT32 kAcpi = 0x41435049;
constexpr UINT32 kUefi = 0x49464555;
constexpr UINT8 kSmmCommGuid[16] = {0x5D, 0xB0, 0xED, 0xBA, 0xCE, 0xF2, 0x5B, 0x48,
                                    0xB4, 0x54, 0xC2, 0x51, 0x87, 0x0C, 0xDE, 0xFC};
int gTokenTag;
}  // namespace

FakeWindows &Fake() {
  if (gFake == nullptr) gFake = new FakeWindows();
  return *gFake;
}

void ResetFakeWindows() {
  // References obtained from Fake() dangle after this; the next Fake() call builds a new object
  // with default answers and zero counts.
  delete gFake;
  gFake = nullptr;
}

std::vector<UINT8> MakeSmmCommTable(UINT16 revision, UINT32 length, bool rightGuid) {
  // At least 72 bytes while filling, so the fixed-offset writes stay in bounds; the final resize
  // cuts back. With length 60, the length field says 60 and only the first four bytes of value64
  // survive.
  std::vector<UINT8> t(length < 72 ? 72 : length, 0);
  memcpy(t.data(), "UEFI", 4);
  memcpy(t.data() + 4, &length, 4);
  if (rightGuid) memcpy(t.data() + 36, kSmmCommGuid, 16);
  memcpy(t.data() + 54, &revision, 2);
  UINT64 value64 = kSimSmmCommValue64;
  UINT32 a = kSimSmmCommValueA, b = kSimSmmCommValueB;
  memcpy(t.data() + 56, &value64, 8);
  memcpy(t.data() + 64, &a, 4);
  memcpy(t.data() + 68, &b, 4);
  t.resize(length);
  return t;
}

std::vector<UINT8> Utf16Bytes(const char *text, bool terminator) {
  std::vector<UINT8> bytes;
  for (size_t i = 0; text[i] != 0; ++i) {
    bytes.push_back(static_cast<UINT8>(text[i]));
    bytes.push_back(0);
  }
  if (terminator) bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

UINT32 WinGetSystemFirmwareTable(UINT32 provider, UINT32 tableId, void *buffer, UINT32 size) {
  FakeWindows &f = Fake();
  if (provider != kAcpi || tableId != kUefi || !f.hasAcpiUefiTable) return 0;
  UINT32 needed = static_cast<UINT32>(f.acpiUefiTable.size());
  // A null or short buffer gets the needed size and no data, so a caller can ask first and fetch
  // second.
  if (buffer == nullptr || size < needed) return needed;
  memcpy(buffer, f.acpiUefiTable.data(), needed);
  return needed;
}

UINT32 WinGetFirmwareEnvironmentVariable(const WCHAR16 *name, const WCHAR16 *guid, void *buffer,
                                         UINT32 size) {
  FakeWindows &f = Fake();
  ++f.variableReads;
  f.lastVariableName = name;
  f.lastVariableGuid = guid;
  if (!f.hasCrossFlashVariable || f.lastVariableName != u"CRFBIOS") return 0;
  if (f.crossFlashVariable.size() > size) return 0;  // ERROR_INSUFFICIENT_BUFFER
  memcpy(buffer, f.crossFlashVariable.data(), f.crossFlashVariable.size());
  return static_cast<UINT32>(f.crossFlashVariable.size());
}

bool WinOpenProcessToken(UINT32 access, void **token) {
  FakeWindows &f = Fake();
  f.tokenAccess = access;
  if (f.failOpenToken) return false;
  ++f.openTokens;
  *token = &gTokenTag;
  return true;
}

bool WinLookupPrivilegeValue(const WCHAR16 *name, PrivilegeId *id) {
  if (Fake().failLookup) return false;
  std::u16string text(name);
  // The id is just the name's length: a 17-character name gives LowPart 17, and names of equal
  // length share an id.
  id->LowPart = static_cast<UINT32>(text.size());
  id->HighPart = 0;
  Fake().privilegesEnabled.push_back(text);
  return true;
}

bool WinEnableTokenPrivileges(void *token, const PrivilegeId *ids, UINT32 count) {
  FakeWindows &f = Fake();
  if (token != &gTokenTag || f.failAdjust) {
    f.privilegesEnabled.clear();
    return false;
  }
  return count == 3;
}

void WinCloseHandle(void *handle) {
  if (handle == &gTokenTag) --Fake().openTokens;
}

void *WinAllocate(size_t size) {
  ++Fake().liveAllocations;
  return malloc(size);
}

void WinFree(void *block) {
  // Freeing null is a no-op, so it must not lower the count.
  if (block != nullptr) --Fake().liveAllocations;
  free(block);
}
