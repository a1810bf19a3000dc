// Disks given on bootsim's command line: raw disk images (--disk) and a host directory served
// as an EFI system partition (--esp), added to the scenario's machine as a user's own disks.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform_sim/machine/scenario.h"

namespace bootsim {

class ExtraDiskError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Adds the disks as fixed SATA disks on the scenario's first SATA controller (class 01/06), on
// the ports after the ones its own disks take: the images in order, then the ESP directory. The
// paths are taken as the user gave them (relative to the current directory). Throws
// ExtraDiskError when the scenario has no SATA controller or there are too many disks.
void AddExtraDisks(sim::Scenario &scenario, const std::vector<std::string> &images,
                   const std::optional<std::string> &esp_directory);

}  // namespace bootsim
