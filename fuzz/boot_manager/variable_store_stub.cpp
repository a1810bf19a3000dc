/*
 * Both calls share one process-wide map, so an entry lasts from one fuzz input to the next unless
 * the caller clears it.
 */
#include "fuzz/boot_manager/variable_store_stub.h"

#include <cstring>

namespace fuzz {

std::map<std::u16string, std::vector<uint8_t>> gVariables;

EFI_STATUS EFIAPI StubGetVariable(const CHAR16 *Name, const EFI_GUID *, UINT32 *Attributes, UINTN *Size,
                                  void *Data) {
  auto it = gVariables.find(Name);
  if (it == gVariables.end()) return EFI_NOT_FOUND;
  if (Attributes != nullptr) *Attributes = 7;
  // A short buffer gets only the needed size, so a caller can ask with size 0 and then allocate.
  if (*Size < it->second.size()) {
    *Size = it->second.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  *Size = it->second.size();
  // An empty vector's data() may be null, which memcpy must not be given.
  if (!it->second.empty()) std::memcpy(Data, it->second.data(), it->second.size());
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI StubSetVariable(const CHAR16 *Name, const EFI_GUID *, UINT32, UINTN Size,
                                  const void *Data) {
  if (Size == 0) return gVariables.erase(Name) != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
  const auto *bytes = static_cast<const uint8_t *>(Data);
  gVariables[Name].assign(bytes, bytes + Size);
  return EFI_SUCCESS;
}

}  // namespace fuzz
