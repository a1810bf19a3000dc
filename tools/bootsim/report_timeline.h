// The boot timeline, as firmware engineers read boot-performance records: per phase of the boot
// (the drivers' entry points, the BDS entry, each step, after BDS) the simulated time it took on
// the virtual clock, the protocols it installed, its variable writes that changed bytes and those
// that did not, and the images it loaded with the verdicts; and which step gave the hand-off
// signals. Everything comes from the machine's own records, so two runs give the same bytes.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "firmware_support/uefi/base.h"
#include "platform_sim/machine/boot_timeline.h"

namespace sim {
class Platform;
}

namespace bootsim {

struct TimelineImage {
  std::string path;  // device-path text it was loaded from ("" for a buffer without one)
  EFI_STATUS load_status = EFI_SUCCESS;
  std::optional<EFI_STATUS> start_status;  // absent when it was not started
  bool unloaded = false;
};

// A change of the GCD memory-space map: "RemoveMemorySpace", "AddMemorySpace" ...
struct TimelineGcdChange {
  std::string operation;
  uint64_t base = 0, length = 0;
  uint64_t value = 0;  // the type, capabilities or attributes the call took
  EFI_STATUS status = EFI_SUCCESS;
  uint64_t capabilities = 0;  // AddMemorySpace: the capabilities it gave the range
};

struct TimelineEntry {
  sim::BootPhase phase;
  uint64_t microseconds = 0;  // simulated time from this phase's start to the next one's
  std::vector<EFI_GUID> protocols_installed;
  int writes_changed = 0, writes_unchanged = 0;
  std::vector<TimelineImage> images;
  std::vector<TimelineGcdChange> gcd_changes;
};

// A hand-off signal and the phase that gave it first (absent: never given).
struct HandOffSignal {
  std::string name;  // "variables ready", "end of DXE", "DXE SMM ready to lock"
  std::optional<sim::BootPhase> phase;
};

struct TimelineReport {
  std::vector<TimelineEntry> entries;  // in the order the phases began
  std::vector<HandOffSignal> signals;
  uint64_t total_microseconds = 0;
};

// From the platform's records and the phases marked over them.
TimelineReport CollectTimeline(sim::Platform &platform, const sim::BootTimeline &timeline);

// The report's "boot timeline" section, and its JSON.
std::string FormatTimelineText(const TimelineReport &timeline);
nlohmann::ordered_json TimelineToJson(const TimelineReport &timeline);

}  // namespace bootsim
