// Reading a whole input file for the host tools, with errors a user can act on.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace tools {

// Reads the regular file at `path` into `data`. On failure `error` says why ("cannot read PATH:
// ...") and false is returned.
bool ReadFile(const std::string &path, std::vector<uint8_t> &data, std::string &error);

}  // namespace tools
