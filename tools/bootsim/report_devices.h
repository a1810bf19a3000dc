// The boot devices of a boot as the platform held them when the boot manager collected them
// (the handles with a load-file or simple-file-system protocol, the legacy BIOS's BBS entries),
// which stored option each one took by which path rule, the options made for the others with
// their descriptions, and what step 69 wrote of each Boot####. Seen from outside the boot manager:
// the pairing is worked out again from the option's bytes and the device's path, with the
// boot manager's path rules, against the options that survived the boot.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "platform_sim/machine/text_codec.h"

namespace sim {
class Platform;
}

namespace bootsim {

class BootDeviceWatch;

struct BootDeviceEntry {
  std::string handle;  // "#12"; "" for a BBS entry without a handle
  std::string kind;    // "load file", "file system", "BBS entry 3"
  std::string path;    // device-path text ("" for none)
  std::string media;   // "removable", "fixed"; "" without block I/O
  std::string option;  // Boot#### paired with it, "" for none
  std::string rule;    // the path rule that paired it, or "created" for an option made for it
};

struct BootOptionOutcome {
  std::string name;         // Boot####
  std::string description;  // UTF-8, as written (or as it was, for a deleted one)
  std::string outcome;      // "kept", "created", "deleted"
  std::string written;      // at step 69: "new bytes", "same bytes", "" when not written there
};

struct BootDevicesRecord {
  std::vector<BootDeviceEntry> devices;
  std::vector<BootOptionOutcome> options;
};

// A variable as a name and bytes, for the options before and after the boot.
struct BootVariable {
  std::string name;
  sim::Bytes data;
};

// The record, from what the watch saw, the Boot#### variables before and after, the names of the
// Boot#### written at step 69 with changed or with the same bytes, and of those deleted during
// the boot (a deleted option's number may come back on a new one).
BootDevicesRecord BuildBootDevicesRecord(sim::Platform &platform, const BootDeviceWatch &watch,
                                         const std::vector<BootVariable> &before,
                                         const std::vector<BootVariable> &after,
                                         const std::vector<std::string> &written_changed,
                                         const std::vector<std::string> &written_same,
                                         const std::vector<std::string> &deleted);

void WriteBootDevicesText(std::ostream &out, const BootDevicesRecord &record);
nlohmann::ordered_json BootDevicesJson(const BootDevicesRecord &record);

}  // namespace bootsim
