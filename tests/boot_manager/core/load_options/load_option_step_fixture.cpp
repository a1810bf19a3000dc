/*
 * Puts a switch in front of the firmware's GetVariable and SetVariable, so that a test can make
 * chosen names fail while the others reach the real services. The replacements are plain functions
 * without a context argument, which is why their state lives in file-level variables that SetUp
 * resets. Put and Get go to the simulated store directly, so a test can still prepare and inspect
 * a variable whose service calls fail.
 */
#include "tests/boot_manager/core/load_options/load_option_step_fixture.h"

#include "boot_manager/core/load_options/load_option_state.h"
#include "platform_sim/variables/variable_store.h"

namespace {

// Keyed by name alone, whatever the GUID. Case counts, so Boot000D and Boot000d fail separately.
std::map<std::u16string, EFI_STATUS> gFailedReads;
std::map<std::u16string, EFI_STATUS> gFailedWrites;
decltype(EFI_RUNTIME_SERVICES::GetVariable) gRealGetVariable;
decltype(EFI_RUNTIME_SERVICES::SetVariable) gRealSetVariable;

EFI_STATUS EFIAPI FailingGetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes,
                                     UINTN *Size, void *Data) {
  auto it = gFailedReads.find(Name);
  if (it != gFailedReads.end()) return it->second;
  return gRealGetVariable(Name, Guid, Attributes, Size, Data);
}

// A refused write never reaches the store and so leaves no line in the journal.
EFI_STATUS EFIAPI FailingSetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN Size,
                                     const void *Data) {
  auto it = gFailedWrites.find(Name);
  if (it != gFailedWrites.end()) return it->second;
  return gRealSetVariable(Name, Guid, Attributes, Size, Data);
}

const char *KindName(sim::VariableChangeKind kind) {
  switch (kind) {
    case sim::VariableChangeKind::Created:
      return "created";
    case sim::VariableChangeKind::Changed:
      return "changed";
    case sim::VariableChangeKind::Unchanged:
      return "unchanged";
    case sim::VariableChangeKind::Deleted:
      return "deleted";
  }
  return "?";
}

// Keeps one byte per character, enough for ASCII names such as Boot0003.
std::string Narrow(const std::u16string &text) {
  return std::string(text.begin(), text.end());
}

}  // namespace

// The base set-up comes first because it provides rt. The maps outlive a test and must be emptied.
void LoadOptionStepTest::SetUp() {
  BootStepTest::SetUp();
  gFailedReads.clear();
  gFailedWrites.clear();
  gRealGetVariable = rt->GetVariable;
  gRealSetVariable = rt->SetVariable;
  rt->GetVariable = FailingGetVariable;
  rt->SetVariable = FailingSetVariable;
  // As a firmware driver hooking the table would, so that loaders started see a sealed table.
  platform.UpdateServiceTableCrcs();
  platform.Variables().ClearJournal();
}

void LoadOptionStepTest::TearDown() {
  FreeOptionList();
  rt->GetVariable = gRealGetVariable;
  rt->SetVariable = gRealSetVariable;
  platform.UpdateServiceTableCrcs();
  BootStepTest::TearDown();
}

// Put is journaled as well, so tests call TakeWrites before the steps they check.
void LoadOptionStepTest::Put(const std::u16string &name, const Bytes &value) {
  ASSERT_EQ(platform.Variables().Set(name, EFI_GLOBAL_VARIABLE_GUID, 7, value), EFI_SUCCESS) << Narrow(name);
}

// Entries are stored low byte first: 0x000A becomes 0A 00.
void LoadOptionStepTest::PutBootOrder(const std::vector<UINT16> &numbers) {
  Bytes bytes;
  for (UINT16 n : numbers) {
    bytes.push_back(static_cast<UINT8>(n));
    bytes.push_back(static_cast<UINT8>(n >> 8));
  }
  Put(u"BootOrder", bytes);
}

std::optional<LoadOptionStepTest::Bytes> LoadOptionStepTest::Get(const std::u16string &name) {
  const sim::Variable *v = platform.Variables().Find(name, EFI_GLOBAL_VARIABLE_GUID);
  if (v == nullptr) return std::nullopt;
  return v->data;
}

std::optional<std::vector<UINT16>> LoadOptionStepTest::BootOrder() {
  std::optional<Bytes> bytes = Get(u"BootOrder");
  if (!bytes) return std::nullopt;
  std::vector<UINT16> out;
  // An odd last byte is ignored.
  for (size_t i = 0; i + 1 < bytes->size(); i += 2)
    out.push_back(static_cast<UINT16>((*bytes)[i] | (*bytes)[i + 1] << 8));
  return out;
}

// Reading empties the journal, so each write is reported once.
std::vector<std::string> LoadOptionStepTest::TakeWrites() {
  std::vector<std::string> out;
  for (const sim::VariableChange &change : platform.Variables().Journal())
    out.push_back(std::string(KindName(change.kind)) + " " + Narrow(change.name));
  platform.Variables().ClearJournal();
  return out;
}

void LoadOptionStepTest::FailReads(const std::u16string &name, EFI_STATUS status) {
  gFailedReads[name] = status;
}

void LoadOptionStepTest::FailWrites(const std::u16string &name, EFI_STATUS status) {
  gFailedWrites[name] = status;
}

// Step 69 writes back the list that 44 and 46 filled, so the order matters.
void LoadOptionStepTest::RunOptionSteps() {
  RunStep(44);
  RunStep(46);
  RunStep(48);
  RunStep(69);
}

void LoadOptionStepTest::FreeOptionList() {
  FreeBootOptionList(&gLoadOptions.BootOptions);
}
