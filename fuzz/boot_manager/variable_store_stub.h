// A variable store small enough for fuzzing single steps: variables by name (the fuzzed steps use
// names that do not repeat across GUIDs), attributes NV+BS+RT, deleting by a write of size 0.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "firmware_support/uefi/system_table.h"

namespace fuzz {

extern std::map<std::u16string, std::vector<uint8_t>> gVariables;

EFI_STATUS EFIAPI StubGetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *Size,
                                  void *Data);
EFI_STATUS EFIAPI StubSetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN Size,
                                  const void *Data);

}  // namespace fuzz
