// bootsim's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace bootsim {

struct Options {
  std::optional<std::string> scenario;      // absent: the default laptop scenario
  std::optional<std::string> vars_dir;      // read only
  std::optional<std::string> vars_out_dir;  // receives the final non-volatile variables
  std::optional<std::string> drivers_dir;
  // Boot the real .efi files instead of the host modules, from binaries_dir or the build's
  // output directory.
  bool real_binaries = false;
  std::optional<std::string> binaries_dir;
  bool json = false;
  // Disks of the user's own added to the scenario's machine: raw images, and a directory
  // served as an EFI system partition.
  std::vector<std::string> disk_images;
  std::optional<std::string> esp_dir;
  // Where to write the simulated SPI flash after a scenario's BIOS Guard update.
  std::optional<std::string> flash_out;
  // Boots of the scenario in a row, each starting from the non-volatile variables the one before
  // left (and with the scenario's fast_boot.boots changes for it).
  int boots = 1;
};

// Fills `options` from argv; the exit status when bootsim has nothing more to do (--help: 0,
// bad usage: 2, both already reported), nothing when it should boot.
std::optional<int> ParseCommandLine(int argc, const char *const *argv, Options &options);

// The scenario file to boot: the given one, or scenarios/laptop.json found from the current
// directory first and then from the source tree the tool was built from.
std::string ResolveScenarioPath(const Options &options, const std::string &source_dir);

}  // namespace bootsim
