// Device paths that cover every row of the printer table, with the text each must give with
// DisplayOnly FALSE and AllowShortcuts TRUE (the image security driver's call). The table
// tests, the differential tests against libefivar and the benchmark share it.
#pragma once

#include <string>
#include <vector>

#include "device_path_builder.h"

struct CorpusPath {
  std::string Name;
  Bytes Path;
  std::string Expected;
};

const std::vector<CorpusPath> &DevicePathCorpus();
