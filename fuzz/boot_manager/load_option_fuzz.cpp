// Load options from Boot#### variables over arbitrary bytes: validation and the read into nodes
// (group members included) agree and never look past the option; what was read, written back
// as the write-back step builds it, is the very bytes that were read, and reads again as the
// same nodes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "boot_manager/core/load_options/load_option_format.h"
#include "firmware_support/pool.h"
#include "tools/devpath/host_pool.h"

namespace {

bool SameNodes(const BootOptionNode *a, const BootOptionNode *b) {
  for (; a != nullptr && b != nullptr; a = a->Next, b = b->Next) {
    if (a->Attributes != b->Attributes || a->FilePathListSize != b->FilePathListSize ||
        a->OptionalDataSize != b->OptionalDataSize || a->OrderKey != b->OrderKey ||
        a->OptionNumber != b->OptionNumber || a->IsFirmwareOption != b->IsFirmwareOption ||
        a->IsGroupHeader != b->IsGroupHeader)
      return false;
    if (std::memcmp(a->FilePathList, b->FilePathList, a->FilePathListSize) != 0) return false;
    if (a->OptionalDataSize != 0 && std::memcmp(a->OptionalData, b->OptionalData, a->OptionalDataSize) != 0)
      return false;
    size_t i = 0;
    for (; a->Description[i] != 0 && a->Description[i] == b->Description[i]; ++i) {
    }
    if (a->Description[i] != b->Description[i]) return false;
  }
  return a == nullptr && b == nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool pool = (InstallHostPool(), true);
  (void)pool;
  const std::vector<uint8_t> option(data, data + size);  // exactly sized: a read past it is reported

  const BOOLEAN valid = IsValidLoadOption(option.data(), option.size());
  BootOptionList list{};
  UINT32 key = 256;
  BootOptionNode *first = ParseLoadOption(&list, 0x1234, option.data(), option.size(), &key);
  if ((first != nullptr) != (valid != FALSE)) std::abort();
  if (first == nullptr) {
    if (list.Count != 0 || key != 256) std::abort();
    return 0;
  }
  if (key != 256 + 256 * list.Count || first != list.Head) std::abort();

  const BootOptionNode *last = nullptr;
  UINT8 *value = nullptr;
  UINTN valueSize = 0;
  if (BuildBootOptionVariable(first, &last, &value, &valueSize) != EFI_SUCCESS || last != list.Tail)
    std::abort();
  if (valueSize != size || std::memcmp(value, data, size) != 0) std::abort();

  BootOptionList again{};
  key = 256;
  if (ParseLoadOption(&again, 0x1234, value, valueSize, &key) == nullptr) std::abort();
  if (again.Count != list.Count || !SameNodes(list.Head, again.Head)) std::abort();

  PoolFree(value);
  FreeBootOptionList(&again);
  FreeBootOptionList(&list);
  return 0;
}
