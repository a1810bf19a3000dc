// Variable directories in the Linux efivarfs format, so that a real machine's variables can be
// fed to the simulator and its results read back with ordinary tools.
//
// One file per variable, named "<Name>-<guid>" (the GUID in lower-case registry form without
// braces, the name in UTF-8); the content is the 4-byte little-endian attributes followed by
// the data. Entries whose names begin with '.' or do not end in "-<guid>" are not variables:
// reading skips them (and lists the visible ones) and writing leaves them alone.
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
  // Entries skipped for not being named "<Name>-<guid>" (a README in a copied folder),
  // sorted; hidden entries are not listed.
  std::vector<std::string> skipped;
};

// Every variable file of `dir`. Hidden entries, subdirectories and entries not named
// "<Name>-<guid>" are skipped; an entry so named that is not a well-formed variable file (not a
// regular file, a name no variable can have, bad content), and two files naming one variable,
// refuse the whole directory. Nothing in `dir` is changed.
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
// way; the same variable twice), a live efivarfs mount and a `dir` holding subdirectories
// refuse the write before anything is written. The new directory, its variable files and the
// other entries of the old one (hard links), is staged beside `dir` as
// ".<dir name>.stage-<pid>", flushed and exchanged with `dir` in one atomic rename
// (RENAME_EXCHANGE), so that a failed or killed write leaves `dir` as it was or as it is meant
// to be, never between. Stages of writes whose process is gone are removed first.
EfivarfsResult WriteEfivarfs(std::span<const Variable> variables, const std::filesystem::path &dir,
                             EfivarfsExportOptions options = {});
// Why `dir` cannot receive a write: it is on a live efivarfs mount (the firmware's own
// variables, which efivar or efibootmgr change one by one), or it is not a directory. Empty
// when it can; an absent `dir` can.
std::string EfivarfsWriteTargetFault(const std::filesystem::path &dir);

// WriteEfivarfs of the store's variables.
EfivarfsResult ExportEfivarfs(const VariableStore &store, const std::filesystem::path &dir,
                              EfivarfsExportOptions options = {});

}  // namespace sim
