// sbcheck's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sbcheck {

// Where the images under test come from, as the driver tells origins apart.
enum class Origin { kFixed, kRemovable, kOptionRom, kFirmware, kUnknown };
const char *OriginName(Origin origin);

struct Options {
  std::vector<std::string> images;
  std::optional<std::string> esp;  // a directory whose PE files are checked too
  // Each database from these files in turn; {"none"}: no such variable.
  std::vector<std::string> db, dbx, dbt;
  std::optional<std::string> dbx_update;
  uint8_t secure_boot = 1;
  uint8_t audit_mode = 0;
  Origin origin = Origin::kFixed;
  bool json = false;
  // Where ImageSecurityDxe.efi is: absent, the directory above the tool's own.
  std::optional<std::string> binaries_dir;
};

// The outcome of reading the command line: go on with `options`, or leave with `exit_code`
// (0 after --help, 2 after a usage error, which has been printed).
struct ParsedCommandLine {
  std::optional<Options> options;
  int exit_code = 0;
};
ParsedCommandLine ParseCommandLine(int argc, const char *const *argv);

}  // namespace sbcheck
