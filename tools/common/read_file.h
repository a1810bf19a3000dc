// The tools read their input files with the same reader the machine reads a scenario's files
// with (platform_sim/machine/read_file), under the tools' own names.
#pragma once

#include "platform_sim/machine/read_file.h"

namespace tools {

using sim::kCertificateFileLimit;
using sim::kDevicePathFileLimit;
using sim::kImageFileLimit;
using sim::kScenarioFileLimit;
using sim::kTextFileLimit;
using sim::ReadFile;
using sim::ReadStandardInput;

}  // namespace tools
