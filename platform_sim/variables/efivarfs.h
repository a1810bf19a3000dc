// Variable directories in the Linux efivarfs format, so that a real machine's variables can be
// fed to the simulator and its results read back with ordinary tools.
//
// One file per variable, named "<Name>-<guid>" (the GUID in lower-case registry form without
// braces, the name in UTF-8); the content is the 4-byte little-endian attributes followed by
// the data. Files whose names begin with '.' are not variables: reading skips them and writing
// leaves them alone.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform_sim/variables/variable_store.h"

namespace sim {

// One file's name and bytes as a variable; `error` says what is wrong when there is none.
// Accepted are exactly the files a write would produce (GUID text in either case).
struct EfivarfsFile {
  std::optional<Variable> variable;
  std::string error;
};
EfivarfsFile ParseEfivarfsFile(std::string_view file_name, std::span<const uint8_t> content);

// The efivarfs file name of a variable; nullopt for a name that cannot be one (empty,
// containing '/' or NUL, unpaired surrogates, a leading '.' that reading would skip, longer
// than 255 bytes with the GUID).
std::optional<std::string> EfivarfsFileName(std::u16string_view name, const EFI_GUID &guid);
// The bytes of a variable's file: attributes, then data.
std::vector<uint8_t> EfivarfsFileContent(const Variable &variable);

struct EfivarfsDirectory {
  bool ok = true;
  std::string error;                // names the file and the fault when !ok
  std::vector<Variable> variables;  // sorted by file name
};

// Every variable file of `dir`. Hidden files and subdirectories are skipped; any other entry
// that is not a well-formed variable file, and two files naming one variable, refuse the
// whole directory.
EfivarfsDirectory ReadEfivarfs(const std::filesystem::path &dir);

struct EfivarfsResult {
  bool ok = true;
  std::string error;  // names the file and the fault when !ok
  size_t count = 0;   // variables read or written
};

// Reads `dir` into the store (Load: no journal entries). Every file is read and checked
// before the store is touched, so a faulty directory leaves the store as it was.
EfivarfsResult ImportEfivarfs(VariableStore &store, const std::filesystem::path &dir);

struct EfivarfsExportOptions {
  bool non_volatile_only = false;
  // Removes the variable files in `dir` that were not written, so that a variable deleted
  // during the run does not come back on the next read. Hidden files are kept.
  bool remove_stale = false;
};

// Writes `variables` into `dir` (created if missing), all or nothing: a variable that cannot
// be a file (see EfivarfsFileName; no data or attributes a read would refuse; a non-file in the
// way; the same variable twice) refuses the write before anything is written, and every file
// is staged in a hidden subdirectory and flushed before the first one is renamed into place,
// so a failed write leaves `dir` as it was.
EfivarfsResult WriteEfivarfs(std::span<const Variable> variables, const std::filesystem::path &dir,
                             EfivarfsExportOptions options = {});
// WriteEfivarfs of the store's variables.
EfivarfsResult ExportEfivarfs(const VariableStore &store, const std::filesystem::path &dir,
                              EfivarfsExportOptions options = {});

}  // namespace sim
