/*
 * Gathers what a scenario's platform section made the firmware do and renders it as text or JSON.
 * CollectPlatformFirmware takes the results from the machine's platform models and turns device
 * paths into text, so both writers need nothing but the record. Parts the machine lacks stay apart
 * from parts that did nothing: no splitter differs from a blank screen, and no boot engine from
 * one that ran zero times.
 */
#include "tools/bootsim/report_platform.h"

#include <cstdio>
#include <sstream>

#include "platform_sim/console/console_splitter.h"
#include "platform_sim/devices/firmware_volume.h"
#include "platform_sim/machine/machine.h"
#include "platform_sim/machine/machine_platform.h"
#include "tools/bootsim/report_format.h"
#include "tools/common/device_path_text.h"

namespace bootsim {

using nlohmann::ordered_json;

namespace {

std::string PathText(const sim::DevicePathBytes &path) {
  return tools::DevicePathText(sim::AsDevicePath(path));
}

ordered_json StatusJson(EFI_STATUS s) {
  return {{"value", s}, {"text", StatusText(s)}};
}

// A null start_status means the model recorded no start, which differs from a start that returned
// an error.
ordered_json RunJson(const PlatformImageRun &r) {
  return {{"what", r.what},
          {"path", r.path},
          {"load_status", StatusJson(r.load_status)},
          {"start_status", r.start_status ? StatusJson(*r.start_status) : ordered_json()}};
}

void RunText(std::ostringstream &out, const PlatformImageRun &r) {
  out << "    " << r.what << "  load " << StatusText(r.load_status);
  if (r.start_status) out << ", start " << StatusText(*r.start_status);
  out << "\n      from " << r.path << "\n";
}

}  // namespace

PlatformFirmwareRecord CollectPlatformFirmware(sim::Machine &machine) {
  PlatformFirmwareRecord record;
  sim::PlatformModels &models = machine.Models();
  const sim::ScenarioPlatform &sp = machine.Inputs().scenario.platform;
  // The splitter pointer is null on a machine without one; consoles then stays false, and an empty
  // screen is not mistaken for a blank display.
  if (const sim::ConsoleSplitter *splitter = models.Splitter()) {
    record.consoles = true;
    record.screen = splitter->Screen().Dump();
  }
  if (sp.boot_engine) {
    record.boot_engine_runs = models.BootEngineRuns();
    for (const auto &a : models.BootEngineAttempts()) {
      // Four hex digits at least: option 0x1A gives "Boot001A", which needs 9 bytes with the
      // terminator.
      char name[16];
      std::snprintf(name, sizeof name, "Boot%04X", a.option);
      record.boot_engine_attempts.push_back({name, PathText(a.path), a.load_status, a.start_status});
    }
  }
  // The same index selects the run and its file in the DXE volume, so runs must be in the order in
  // which the pending drivers were numbered.
  for (size_t i = 0; i < models.PendingDriverRuns().size(); ++i) {
    const auto &run = models.PendingDriverRuns()[i];
    record.late_drivers.push_back({run.name,
                                   PathText(machine.DxeVolume().FilePath(sim::PendingDriverFile(i))),
                                   run.load_status, run.start_status});
  }
  // Statuses pair with the scenario's blocked files by position, and the loop ends with the
  // shorter list, so a file without a recorded answer is not listed.
  for (size_t i = 0; i < models.BlockStatuses().size() && i < sp.blocked_files.size(); ++i) {
    const auto &ref = sp.blocked_files[i];
    record.blocked_files.push_back(
        {PathText(machine.Media().at(ref.disk).files.at(ref.file)), models.BlockStatuses()[i]});
  }
  return record;
}

std::string FormatPlatformFirmwareText(const PlatformFirmwareRecord &r) {
  // Tests whether a run count is present, not its value: a boot engine that ran 0 times still
  // produces the section.
  if (!r.consoles && !r.boot_engine_runs && r.late_drivers.empty() && r.blocked_files.empty()) return "";
  std::ostringstream out;
  out << "\nPlatform firmware\n";
  if (r.consoles) {
    out << "  screen: "
        << (r.screen.empty() ? "nothing written" : std::to_string(r.screen.size()) + " line(s)") << "\n";
    for (const auto &line : r.screen) out << "    | " << line << "\n";
  }
  for (const auto &[path, status] : r.blocked_files)
    out << "  blocked through the image-load policy: " << path << "  " << StatusText(status) << "\n";
  if (!r.late_drivers.empty()) out << "  drivers the DXE dispatcher found late:\n";
  for (const auto &d : r.late_drivers) RunText(out, d);
  if (r.boot_engine_runs) {
    out << "  boot engine: run " << *r.boot_engine_runs << " time(s)\n";
    for (const auto &a : r.boot_engine_attempts) RunText(out, a);
  }
  return out.str();
}

// All four keys are written in every case. The screen is null without a splitter and [] when
// nothing was shown; boot_engine is null without an engine.
ordered_json PlatformFirmwareToJson(const PlatformFirmwareRecord &r) {
  ordered_json j;
  j["screen"] = r.consoles ? ordered_json(r.screen) : ordered_json();
  j["blocked_files"] = ordered_json::array();
  for (const auto &[path, status] : r.blocked_files)
    j["blocked_files"].push_back({{"path", path}, {"status", StatusJson(status)}});
  j["late_drivers"] = ordered_json::array();
  for (const auto &d : r.late_drivers) j["late_drivers"].push_back(RunJson(d));
  if (r.boot_engine_runs) {
    ordered_json attempts = ordered_json::array();
    for (const auto &a : r.boot_engine_attempts) attempts.push_back(RunJson(a));
    j["boot_engine"] = {{"runs", *r.boot_engine_runs}, {"attempts", attempts}};
  } else {
    j["boot_engine"] = ordered_json();
  }
  return j;
}

}  // namespace bootsim
