// What the platform firmware around the drivers did in the boot, as a scenario's platform
// section built it: the screen the console splitter showed, the boot engine's attempts, the
// drivers the DXE dispatcher found late and the files a platform driver blocked.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "firmware_support/uefi/base.h"

namespace sim {
class Machine;
}

namespace bootsim {

struct PlatformImageRun {
  std::string what;  // the boot option ("Boot0001") or the driver's name
  std::string path;  // device-path text
  EFI_STATUS load_status = EFI_SUCCESS;
  std::optional<EFI_STATUS> start_status;
};

struct PlatformFirmwareRecord {
  bool consoles = false;                // the machine has a console splitter
  std::vector<std::string> screen;      // what it showed, line by line (trailing blank lines dropped)
  std::optional<int> boot_engine_runs;  // absent: no boot engine
  std::vector<PlatformImageRun> boot_engine_attempts;
  std::vector<PlatformImageRun> late_drivers;                     // loaded by DXE services Dispatch()
  std::vector<std::pair<std::string, EFI_STATUS>> blocked_files;  // path text, SetDevicePolicy's answer
};

PlatformFirmwareRecord CollectPlatformFirmware(sim::Machine &machine);

// The report's "Platform firmware" section (empty text when the scenario has none), and its JSON.
std::string FormatPlatformFirmwareText(const PlatformFirmwareRecord &record);
nlohmann::ordered_json PlatformFirmwareToJson(const PlatformFirmwareRecord &record);

}  // namespace bootsim
