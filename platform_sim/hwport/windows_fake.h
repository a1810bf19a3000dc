// Host builds: a scriptable stand-in for the Windows calls of the flash agent (ACPI tables,
// firmware variables, token privileges), with a record of what was asked.
#pragma once

#include <string>
#include <vector>

#include "flash_agent/agent_types.h"

struct FakeWindows {
  bool hasAcpiUefiTable = false;
  std::vector<UINT8> acpiUefiTable;
  bool hasCrossFlashVariable = false;
  std::vector<UINT8> crossFlashVariable;  // value of "CRFBIOS"
  bool failOpenToken = false;
  bool failLookup = false;
  bool failAdjust = false;

  // What the library did.
  UINT32 tokenAccess = 0;
  std::vector<std::u16string> privilegesEnabled;
  std::u16string lastVariableName;
  std::u16string lastVariableGuid;
  UINT32 variableReads = 0;
  UINT32 openTokens = 0;  // opened and not closed
  UINT32 liveAllocations = 0;
};

FakeWindows &Fake();
void ResetFakeWindows();

// An ACPI "UEFI" table of `length` bytes naming the SMM communication GUID, with this revision.
std::vector<UINT8> MakeSmmCommTable(UINT16 revision, UINT32 length = 72, bool rightGuid = true);
// UTF-16LE bytes of `text`, with its terminator when asked.
std::vector<UINT8> Utf16Bytes(const char *text, bool terminator);
