// Steps of the load options on a prepared machine: Boot#### and BootOrder put in place, the
// variable writes the steps made read back from the store's journal, and reads or writes of
// chosen variables made to fail as a damaged or full store would.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/boot_manager/core/load_options/load_option_bytes.h"
#include "tests/boot_manager/step_fixture.h"

class LoadOptionStepTest : public BootStepTest {
 protected:
  using Bytes = load_option_test::Bytes;

  void SetUp() override;
  // Frees what the steps left in the option list (the boot flow's part), then the leak check.
  void TearDown() override;

  void Put(const std::u16string &name, const Bytes &value);
  void PutBootOrder(const std::vector<UINT16> &numbers);
  std::optional<Bytes> Get(const std::u16string &name);
  // BootOrder's entries; nullopt when it does not exist.
  std::optional<std::vector<UINT16>> BootOrder();

  // The store's journal since the last call (or set-up), one "Kind Name" line per write.
  std::vector<std::string> TakeWrites();

  // GetVariable or SetVariable of `name` returns `status` until the test ends.
  void FailReads(const std::u16string &name, EFI_STATUS status);
  void FailWrites(const std::u16string &name, EFI_STATUS status);

  // Runs the steps of one boot that touch the options without devices: 44, 46, 48, 69.
  void RunOptionSteps();
  // The boot flow's end of the list between two runs.
  void FreeOptionList();
};
