// How many bytes of a new image the flash agent reads in a configuration, so that a shorter file
// is refused before the library runs instead of being read past its end.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "flash_agent/config_block.h"

struct ImageReach {
  uint64_t bytes = 0;  // the image must hold at least this many bytes
  std::string reason;  // what reads the last of them
};

// `image` is the file as read (its capsule header, when long enough, decides the BIOS Guard upload
// size); `biosGuardActive`: the firmware reports BIOS Guard; `update`: the update follows the check.
ImageReach ComputeImageReach(const TevoFirmwareHeaderFields &config, const std::vector<uint8_t> &image,
                             bool biosGuardActive, bool update);
