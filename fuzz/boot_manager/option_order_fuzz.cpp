// The option-order policies over boot options from outside. The input is a run of records
// (UINT16 length, then that many bytes of a Boot#### value). A record that is a valid load option
// is read as the read step reads it; every record also becomes a node whose path list is the
// record's raw bytes, which no walk of a path may trust. The decisions then run as the steps chain
// them, and what they promise is checked: kinds in range, hidden bits only added, every node
// numbered (never 0xFFFF), a new one joining the node before it or taking a number nobody held,
// new options given consecutive keys, the sort by tag and BBS index in order, "DefaultBootOrder"
// without 0xFFFF and without a number twice in a row.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "boot_manager/core/load_options/load_option_format.h"
#include "boot_manager/core/load_options/load_option_state.h"
#include "boot_manager/platform/option_order/default_boot_order.h"
#include "boot_manager/platform/option_order/network_option_hiding.h"
#include "boot_manager/platform/option_order/new_option_policy.h"
#include "boot_manager/platform/option_order/option_numbering.h"
#include "boot_manager/platform/option_order/option_tags.h"
#include "boot_manager/platform/option_order/windows_to_go.h"
#include "firmware_support/pool.h"
#include "tools/devpath/host_pool.h"

namespace {

struct TakenSet {
  std::set<UINT16> numbers;
  static BOOLEAN IsTaken(UINT16 n, void *self) {
    return static_cast<TakenSet *>(self)->numbers.count(n) != 0;
  }
  static void Take(UINT16 n, void *self) { static_cast<TakenSet *>(self)->numbers.insert(n); }
};

// A node over the raw record: its bytes as the path list, its first bytes as a description.
void AddRawNode(BootOptionList *list, const std::vector<uint8_t> &record, size_t index) {
  BootOptionNode *node = AppendOptionNode(list);
  if (node == nullptr) std::abort();
  if (!record.empty()) {
    node->FilePathList = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(
        PoolAllocCopy(EfiBootServicesData, record.size(), record.data()));
    node->FilePathListSize = record.size();
  }
  const size_t chars = std::min<size_t>(record.size() / 2, 64);
  std::vector<CHAR16> text(chars + 1, 0);
  if (chars != 0) std::memcpy(text.data(), record.data(), chars * 2);
  node->Description = static_cast<CHAR16 *>(PoolAllocCopy(EfiBootServicesData, text.size() * 2, text.data()));
  if (index % 3 != 2) node->OptionNumber = static_cast<UINT16>(0x100 + index);
}

void CheckDecisions(BootOptionList *list) {
  std::vector<UINT32> attributesBefore;
  for (BootOptionNode *n = list->Head; n != nullptr; n = n->Next) {
    DeviceKind kind;
    if (OptionDeviceKind(n, &kind) && static_cast<UINT32>(kind) >= kDeviceKindCount) std::abort();
    (void)IsAbsentWindowsToGoOption(n);
    attributesBefore.push_back(n->Attributes);
    HideKnownHttpOption(n);
    HideHttpUriOption(n);
  }
  size_t i = 0;
  for (BootOptionNode *n = list->Head; n != nullptr; n = n->Next, ++i) {
    const UINT32 before = attributesBefore[i];
    const bool knownRule = before == LOAD_OPTION_ACTIVE && n->Attributes == LOAD_OPTION_HIDDEN;
    if (!knownRule && (n->Attributes & ~LOAD_OPTION_HIDDEN) != (before & ~LOAD_OPTION_HIDDEN)) std::abort();
  }

  AssignGroupTags(list);

  // Where a set-aside option would go back, for every position of a BootOrder of the numbers.
  std::vector<UINT16> order;
  for (const BootOptionNode *n = list->Head; n != nullptr; n = n->Next) order.push_back(n->OptionNumber);
  for (size_t p = 0; p <= order.size(); ++p) {
    const BootOptionNode *after = RestorePoint(list, order.data(), order.size(), p);
    if (p == 0 && after != nullptr) std::abort();
  }

  TakenSet taken;
  std::vector<const EFI_DEVICE_PATH_PROTOCOL *> created;
  std::set<const BootOptionNode *> unnumbered;
  for (const BootOptionNode *n = list->Head; n != nullptr; n = n->Next) {
    if (n->OptionNumber != kUnnumberedOption) {
      taken.numbers.insert(n->OptionNumber);
      continue;
    }
    unnumbered.insert(n);
    if (n->FilePathList != nullptr) created.push_back(n->FilePathList);
  }
  const std::set<UINT16> existing = taken.numbers;
  const OptionNumberRegistry registry = {TakenSet::IsTaken, TakenSet::Take, &taken};
  NumberUnnumberedOptions(list, &registry);
  // A new node joins the number of the node before it or takes one nobody held.
  std::set<UINT16> given;
  for (const BootOptionNode *n = list->Head; n != nullptr; n = n->Next) {
    if (n->OptionNumber == kUnnumberedOption) std::abort();
    if (unnumbered.count(n) == 0) continue;
    if (n->Prev != nullptr && n->Prev->OptionNumber == n->OptionNumber) continue;
    if (existing.count(n->OptionNumber) != 0 || !given.insert(n->OptionNumber).second) std::abort();
  }

  const NewOptionPathList paths = {created.data(), created.size(), created.size()};
  for (UINT8 policy : {1, 2, 3}) {
    PlaceNewOptions(list, &paths, PlacementForPolicy(policy));
    std::vector<UINT32> keys;
    for (const EFI_DEVICE_PATH_PROTOCOL *path : created)
      for (const BootOptionNode *n = list->Head; n != nullptr; n = n->Next)
        if (n->FilePathList == path) keys.push_back(n->OrderKey);
    for (size_t k = 1; k < keys.size(); ++k)
      if (keys[k] != keys[k - 1] + 1) std::abort();
  }

  SortOptionList(list, CompareTagThenBbsIndex);
  for (const BootOptionNode *n = list->Head; n != nullptr && n->Next != nullptr; n = n->Next)
    if (CompareTagThenBbsIndex(n, n->Next) > 0) std::abort();
  std::vector<UINT16> defaults(list->Count + 1);
  const UINTN count = CollectDefaultBootOrder(list, defaults.data());
  if (count > list->Count) std::abort();
  for (UINTN k = 0; k < count; ++k)
    if (defaults[k] == kUnnumberedOption || (k > 0 && defaults[k] == defaults[k - 1])) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool pool = (InstallHostPool(), true);
  (void)pool;
  LoadOptionState state{};
  BootOptionList raw{};
  UINT32 key = 256;
  size_t index = 0;
  for (size_t at = 0; at + 2 <= size && index < 32; ++index) {
    const size_t length = std::min<size_t>(data[at] | data[at + 1] << 8, size - at - 2);
    const std::vector<uint8_t> record(data + at + 2, data + at + 2 + length);  // exactly sized
    at += 2 + length;
    if (IsValidLoadOption(record.data(), record.size())) {
      const UINT16 number = index % 3 == 2 ? kUnnumberedOption : static_cast<UINT16>(index);
      BootOptionNode *node = ParseLoadOption(&state.BootOptions, number, record.data(), record.size(), &key);
      if (node == nullptr) std::abort();
      if (index % 2 == 0) node->DeviceHandle = reinterpret_cast<EFI_HANDLE>(node);
      node->BbsIndex = static_cast<INT16>(record.size() % 5) - 1;
    }
    AddRawNode(&raw, record, index);
  }

  SetAsideWindowsToGo(&state);
  if (state.SetAsideOptions.Count > kMostWindowsToGoOptions) std::abort();
  CheckDecisions(&state.BootOptions);
  CheckDecisions(&raw);

  FreeBootOptionList(&state.BootOptions);
  FreeBootOptionList(&state.SetAsideOptions);
  FreeBootOptionList(&raw);
  return 0;
}
