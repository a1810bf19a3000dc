// Load options from Boot#### variables over arbitrary bytes: validation and the read into nodes
// (group members included) agree and never look past the option; what was read, written back
// as the write-back step builds it, is the very bytes that were read, and reads again as the
// same nodes. Then the same bytes as Boot000A (or Boot000a, the name some tools write) named by
// BootOrder, through the read and write-back steps' own code over a small variable store: a
// valid option comes back as the same bytes under the upper-case name and keeps its BootOrder
// entry; a malformed one is deleted and BootOrder with it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "boot_manager/core/load_options/boot_option_loading.h"
#include "boot_manager/core/load_options/boot_option_saving.h"
#include "boot_manager/core/load_options/load_option_format.h"
#include "firmware_support/pool.h"
#include "firmware_support/services.h"
#include "fuzz/boot_manager/variable_store_stub.h"
#include "tools/devpath/host_pool.h"

namespace {

EFI_RUNTIME_SERVICES gRuntime;

void RunStepsOverTheStore(const std::vector<uint8_t> &option, bool valid) {
  gRuntime = {};
  gRuntime.GetVariable = fuzz::StubGetVariable;
  gRuntime.SetVariable = fuzz::StubSetVariable;
  gServices.RuntimeServices = &gRuntime;
  const bool lowerCase = option.size() % 2 != 0;
  const std::u16string stored = lowerCase ? u"Boot000a" : u"Boot000A";
  fuzz::gVariables.clear();
  fuzz::gVariables[stored] = option;
  fuzz::gVariables[u"BootOrder"] = {0x0A, 0x00};

  LoadOptionState state{};
  LoadOptionsFromBootOrder(&state);
  if ((state.BootOptions.Count != 0) != valid || state.UnreadCount != 0) std::abort();
  SaveOptionsAndBootOrder(&state);
  if (valid) {
    if (fuzz::gVariables[u"Boot000A"] != option ||
        fuzz::gVariables[u"BootOrder"] != std::vector<uint8_t>{0x0A, 0x00})
      std::abort();
    if (fuzz::gVariables.count(stored) == 0) std::abort();
  } else if (fuzz::gVariables.size() != 0) {
    std::abort();  // the malformed option and the BootOrder naming only it are gone
  }
  FreeBootOptionList(&state.BootOptions);
}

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
    RunStepsOverTheStore(option, false);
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
  RunStepsOverTheStore(option, true);
  return 0;
}
