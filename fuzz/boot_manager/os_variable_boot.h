// The laptop booted again and again with variables an operating system left behind: the machine
// of scenarios/laptop.json (or another scenario) built once, with the boot manager linked into this process (so a
// fuzzer sees its coverage) and the image security driver as its host module; each run resets
// the machine, loads the variables over the scenario's (as bootsim's --vars does), boots and
// checks what a sound boot leaves:
//   - the simulator reported no misuse (a free of a foreign block, a dead handle, ...);
//   - the boot manager left no pool block behind but the ones it keeps on purpose, and no protocol
//     open as a driver or exclusively;
//   - the boot phase ran every step and the BDS entry returned, or the boot ended with a reset;
//   - every Boot#### written during the boot is a load option the boot manager would read again;
//   - BootOrder, as the boot ends, has whole entries and names only options that exist.
#pragma once

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform_sim/machine/machine.h"

namespace fuzz {

struct OsVariableBootFiles {
  std::string scenario;      // the machine: scenarios/laptop.json
  std::string source_dir;    // the source tree (scenarios/vars)
  std::string driver_dir;    // ImageSecurityDxe.so
  std::string binaries_dir;  // test_apps/ (the ESP, the db certificate)
  std::string string_package_list;  // the boot manager's HII package list
};

// This build's: its laptop scenario (or the scenario named by $OS_VARIABLES_SCENARIO, a path),
// its source tree, its host modules, its output directory.
OsVariableBootFiles BuildsOwnFiles();

struct OsVariableBootResult {
  std::vector<std::string> faults;  // empty when every check held
  bool reset = false;               // the boot ended with a platform reset
  double boot_phase_seconds = 0;    // in the BDS entry
  double reset_seconds = 0;         // in the machine's reset, before the variables are loaded
};

// Orders variables by name and GUID, so that a name read through the service table is looked
// up without a copy.
struct VariableKeyLess {
  using is_transparent = void;
  template <typename A, typename B>
  bool operator()(const A &a, const B &b) const {
    const std::u16string_view x = a.first, y = b.first;
    if (x != y) return x < y;
    return std::memcmp(&a.second, &b.second, sizeof(EFI_GUID)) < 0;
  }
};

class OsVariableBoot {
 public:
  // Builds the machine; throws sim::MachineError when a file is missing or a part is refused.
  explicit OsVariableBoot(const OsVariableBootFiles &files);
  ~OsVariableBoot();

  OsVariableBootResult Run(const std::vector<sim::Variable> &variables);

  // The variables the boot manager read in the runs so far that the fuzz input cannot write
  // (no row of the record table), as "Name {GUID}".
  const std::set<std::string> &ReadsOutsideTheTable() const { return outside_table_; }
  // The machine of the last run, for a look at what the boot did.
  sim::Machine &Machine() { return *machine_; }

 private:
  std::unique_ptr<sim::Machine> machine_;
  size_t boot_manager_driver_ = 0;
  void *image_security_module_ = nullptr;
  std::set<std::string> outside_table_;
  // The same reads by name and GUID, kept across runs (the Secure Boot ones leave the set above).
  std::set<std::pair<std::u16string, EFI_GUID>, VariableKeyLess> seen_outside_table_;
};

}  // namespace fuzz
