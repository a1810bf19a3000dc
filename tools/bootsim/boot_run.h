// One simulated boot: the machine a scenario describes is built (platform_sim/machine), its
// drivers dispatched and its BDS Entry called, and what happened is collected into a Report.
// The drivers are the host modules or the real .efi files; the report is the same either way
// but for where the images came from.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform_sim/machine/machine.h"
#include "platform_sim/machine/scenario.h"
#include "platform_sim/variables/variable_store.h"
#include "tools/bootsim/report.h"

namespace bootsim {

// The boot could not be set up (a driver module is missing, the platform refused a scenario
// item); bad input rather than a boot outcome.
class BootSetupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct BootInput {
  sim::Scenario scenario;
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

// Reads the files, builds the machine, boots it; throws BootSetupError for bad input.
BootOutcome RunBoot(const BootInput &input);

// The two halves of RunBoot, for repeated boots of one machine (sim::Machine::Reset between
// them): the machine built from the files the input names (throws sim::MachineError), and one
// boot of it with its report.
std::unique_ptr<sim::Machine> BuildMachine(const BootInput &input);
BootOutcome BootMachine(const BootInput &input, sim::Machine &machine);

}  // namespace bootsim
