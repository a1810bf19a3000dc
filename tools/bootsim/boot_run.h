// One simulated boot: the platform a scenario describes is built, the drivers are put in a
// firmware volume and loaded from it and started through the platform's LoadImage/StartImage
// in the scenario's order (as the DXE dispatcher does), the BDS Entry is called, and what
// happened is collected into a Report. The drivers are the host modules or the real .efi
// files; the report is the same either way but for where the images came from.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "platform_sim/variables/variable_store.h"
#include "tools/bootsim/report.h"
#include "tools/bootsim/scenario.h"

namespace bootsim {

// The boot could not be set up (a driver module is missing, the platform refused a scenario
// item); bad input rather than a boot outcome.
class BootSetupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct BootInput {
  Scenario scenario;
  std::string scenario_path;
  // Starting variables from a variable directory; they replace scenario variables of the same
  // name and GUID.
  std::vector<sim::Variable> imported_variables;
  std::string drivers_dir;  // NAME.so for each driver of the scenario
  // Boot the real binaries (NAME.efi in binaries_dir) through the PE/COFF loader instead.
  bool real_binaries = false;
  std::string binaries_dir;
};

struct BootOutcome {
  Report report;
  std::vector<sim::Variable> final_variables;  // the store after the boot, in store order
  bool boot_ran = false;                       // every driver started and a BDS Entry was called
  std::vector<uint8_t> bios_guard_flash;       // the simulated SPI flash after the boot, if any
};

BootOutcome RunBoot(const BootInput &input);

}  // namespace bootsim
