// bootsim's command line.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace bootsim {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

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
  bool help = false;
  // Where to write the simulated SPI flash after a scenario's BIOS Guard update.
  std::optional<std::string> flash_out;
};

Options ParseCommandLine(const std::vector<std::string> &args);  // args without argv[0]
std::string UsageText();

// The scenario file to boot: the given one, or scenarios/laptop.json found from the current
// directory first and then from the source tree the tool was built from.
std::string ResolveScenarioPath(const Options &options, const std::string &source_dir);

}  // namespace bootsim
