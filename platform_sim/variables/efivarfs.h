// Variable directories in the Linux efivarfs format, so that a real machine's variables can be
// fed to the simulator and its results read back with ordinary tools.
//
// One file per variable, named "<Name>-<guid>" (the GUID in lower-case registry form without
// braces, the name in UTF-8); the content is the 4-byte little-endian attributes followed by
// the data.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform_sim/variables/variable_store.h"

namespace sim {

struct EfivarfsResult {
  bool ok = true;
  std::string error;  // names the file and the fault when !ok
  size_t count = 0;   // variables read or written
};

// Reads every variable file of `dir` into the store (Load: no journal entries). All files are
// parsed before the store is touched, so a malformed file leaves the store as it was. Files
// whose names begin with '.' are ignored.
EfivarfsResult ImportEfivarfs(VariableStore &store, const std::filesystem::path &dir);

struct EfivarfsExportOptions {
  bool non_volatile_only = false;
  // Removes variable files in `dir` whose variable is no longer in the store, so that a
  // variable deleted during the run does not come back on the next import.
  bool remove_stale = false;
};

// Writes the store's variables into `dir` (created if missing). Each file is written to a
// temporary name and renamed into place. Names that cannot be file names (empty, containing
// '/' or NUL, unpaired surrogates, a leading '.' that import would skip, longer than 255 bytes
// with the GUID) refuse the whole export before anything is written.
EfivarfsResult ExportEfivarfs(const VariableStore &store, const std::filesystem::path &dir,
                              EfivarfsExportOptions options = {});

// The efivarfs file name of a variable; nullopt for a name that cannot be one.
std::optional<std::string> EfivarfsFileName(std::u16string_view name, const EFI_GUID &guid);

}  // namespace sim
