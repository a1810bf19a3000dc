// sbcheck's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sbcheck {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where the image under test comes from, as the driver tells origins apart.
enum class Origin { kFixed, kRemovable, kOptionRom, kFirmware, kUnknown };
const char *OriginName(Origin origin);

struct Options {
  std::string image;
  std::string db;
  std::optional<std::string> dbx, dbt;
  uint8_t secure_boot = 1;
  uint8_t audit_mode = 0;
  Origin origin = Origin::kFixed;
  bool json = false;
  bool help = false;
  // Where ImageSecurityDxe.efi is: absent, the directory above the tool's own.
  std::optional<std::string> binaries_dir;
};

Options ParseCommandLine(const std::vector<std::string> &args);  // args without argv[0]
std::string UsageText();

}  // namespace sbcheck
