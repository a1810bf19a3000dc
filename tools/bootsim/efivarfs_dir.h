// Variables kept in a directory in the Linux efivarfs format: one file "Name-guid" per variable
// (GUID in lower case), holding the 4-byte little-endian attributes and then the data.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/bootsim/report.h"

namespace bootsim {

class VarsDirError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Every variable file of `dir`, sorted by file name. Hidden files and subdirectories are
// skipped; anything else that is not a well-formed variable file is refused with its name.
std::vector<VariableRecord> ReadVarsDir(const std::filesystem::path &dir);

// Makes `dir` hold exactly `variables` as far as the variables of `previous` reach: every
// variable is written, and the file of each variable in `previous` that is no longer there is
// removed. All files are staged first, so a failure leaves the directory as it was.
void WriteVarsDir(const std::filesystem::path &dir, const std::vector<VariableRecord> &variables,
                  const std::vector<VariableRecord> &previous);

std::string VarsFileName(const VariableRecord &v);

}  // namespace bootsim
