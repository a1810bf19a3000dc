/*
 * Turns the simulator's flat logs into a boot report with one entry per phase. Each timeline mark
 * holds a phase, its start time and how long each log was at that moment; CollectTimeline uses
 * those lengths to sort protocol installations, variable writes, image loads and memory map
 * operations into entries. Entry m therefore belongs to mark m, and this pairing must hold while
 * the logs are distributed. The three boot signals are looked up separately, and the writers work
 * from the finished report.
 */
#include "tools/bootsim/report_timeline.h"

#include <cstdio>
#include <sstream>

#include "firmware_support/uefi/protocols/dxe_signals.h"
#include "platform_sim/boot/guid_util.h"
#include "platform_sim/dxe/gcd_memory_map.h"
#include "platform_sim/dxe/status_code.h"
#include "platform_sim/machine/text_codec.h"
#include "platform_sim/platform.h"
#include "platform_sim/variables/variable_store.h"
#include "tools/bootsim/report.h"
#include "tools/bootsim/report_format.h"
#include "tools/common/device_path_text.h"
#include "tools/common/known_guids.h"

namespace bootsim {

using nlohmann::ordered_json;
using sim::HexNumber;

namespace {

// The entry of the phase that began at `mark`; every mark has one.
size_t EntryOf(const sim::BootTimeline &timeline, size_t index, size_t sim::PhaseMark::*field) {
  // The last mark whose log length does not exceed the index wins. With lengths 0, 3, 3, 5, record
  // 3 belongs to entry 2: phase 1 added nothing, because phase 2 began at the same length. The
  // field must belong to the log that index refers to.
  size_t entry = 0;
  const auto &marks = timeline.Marks();
  for (size_t m = 0; m < marks.size(); ++m)
    if (marks[m].*field <= index) entry = m;
  return entry;
}

std::string GuidText(const EFI_GUID &guid) {
  const auto name = tools::KnownGuidName(guid);
  return name.empty() ? sim::GuidToString(guid) : std::string(name);
}

// The step number is written for steps alone; for other kinds the key is absent.
ordered_json PhaseJson(const sim::BootPhase &p) {
  ordered_json j = {{"kind", PhaseKindName(p.kind)}};
  if (p.kind == sim::BootPhase::kStep) j["step"] = p.step;
  j["text"] = PhaseText(p);
  return j;
}

ordered_json StatusJson(EFI_STATUS s) {
  return {{"value", s}, {"text", StatusText(s)}};
}

}  // namespace

TimelineReport CollectTimeline(sim::Platform &platform, const sim::BootTimeline &timeline) {
  TimelineReport out;
  const auto &marks = timeline.Marks();
  // The code below uses marks.front(), which is undefined on an empty list. The report returned
  // here has neither entries nor signals.
  if (marks.empty()) return out;
  // Read once, so that the last phase and the total end at the same moment and the durations add
  // up to the total.
  const uint64_t now = platform.Clock().Microseconds();
  for (size_t m = 0; m < marks.size(); ++m) {
    TimelineEntry e;
    e.phase = marks[m].phase;
    // A phase lasts until the next mark, and the last one until now. Marks at 100 and 250 with now
    // at 400 give 150 and 150, 300 in total.
    e.microseconds = (m + 1 < marks.size() ? marks[m + 1].microseconds : now) - marks[m].microseconds;
    out.entries.push_back(e);
  }
  out.total_microseconds = now - marks.front().microseconds;

  const auto &records = platform.Handles().Records();
  // Starts at the first mark's count, which leaves out whatever was logged before the timeline
  // began. The other logs below are cut the same way.
  for (size_t i = marks.front().protocols; i < records.size(); ++i)
    if (records[i].kind == sim::ProtocolRecord::Kind::Installed)
      out.entries[EntryOf(timeline, i, &sim::PhaseMark::protocols)].protocols_installed.push_back(
          records[i].protocol);
  const auto &journal = platform.Variables().Journal();
  for (size_t i = marks.front().journal; i < journal.size(); ++i) {
    TimelineEntry &e = out.entries[EntryOf(timeline, i, &sim::PhaseMark::journal)];
    // The conditional selects one of the two counters itself, not a copy, so the increment lands
    // in the entry.
    ++(journal[i].kind == sim::VariableChangeKind::Unchanged ? e.writes_unchanged : e.writes_changed);
  }
  const auto &images = platform.Images().Records();
  for (size_t i = marks.front().images; i < images.size(); ++i) {
    const auto &r = images[i];
    TimelineImage image;
    // An image without a device path keeps an empty string, which the text form shows as
    // "(buffer)".
    image.path = r.path.empty() ? "" : tools::DevicePathText(sim::AsDevicePath(r.path));
    image.load_status = r.loadStatus;
    // Copied only for an image that was started; otherwise the record's startStatus would pass for
    // a real result.
    if (r.started) image.start_status = r.startStatus;
    image.unloaded = r.unloaded;
    out.entries[EntryOf(timeline, i, &sim::PhaseMark::images)].images.push_back(image);
  }

  const auto &gcd = platform.Gcd().Operations();
  // The values are filled in by position, with status before capabilities, so the order must match
  // the member order of the target struct.
  for (size_t i = marks.front().gcd_operations; i < gcd.size(); ++i)
    out.entries[EntryOf(timeline, i, &sim::PhaseMark::gcd_operations)].gcd_changes.push_back(
        {gcd[i].operation, gcd[i].base, gcd[i].length, gcd[i].value, gcd[i].status, gcd[i].capabilities});

  // The first installation of a signal protocol, the first signal of the group.
  auto first_install = [&](const EFI_GUID &guid) -> std::optional<sim::BootPhase> {
    // Finds the earliest installation since the first mark; later ones of the same protocol do not
    // change the answer.
    for (size_t i = marks.front().protocols; i < records.size(); ++i)
      if (records[i].kind == sim::ProtocolRecord::Kind::Installed && records[i].protocol == guid)
        return timeline.PhaseOf(i, &sim::PhaseMark::protocols);
    return std::nullopt;
  };
  std::optional<sim::BootPhase> end_of_dxe;
  const auto &groups = platform.Events().GroupSignals();
  // The loop ends once the phase is set, so a repeated signal does not move it.
  for (size_t i = marks.front().group_signals; i < groups.size() && !end_of_dxe; ++i)
    if (groups[i] == EFI_END_OF_DXE_EVENT_GROUP_GUID)
      end_of_dxe = timeline.PhaseOf(i, &sim::PhaseMark::group_signals);
  // These three entries are present even when a signal was not given; its phase is then empty,
  // which is a finding in itself.
  out.signals = {{"variables ready", first_install(VariablesReadySignalProtocolGuid)},
                 {"end of DXE", end_of_dxe},
                 {"DXE SMM ready to lock", first_install(EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID)}};
  return out;
}

std::string FormatTimelineText(const TimelineReport &t) {
  std::ostringstream out;
  out << "\nBoot timeline (" << t.total_microseconds << " us simulated)\n";
  for (const auto &s : t.signals)
    out << "  " << s.name << ": "
        << (s.phase ? "given in " + PhaseText(*s.phase) : std::string("never given")) << "\n";
  for (const auto &e : t.entries) {
    // Phases in which no time passed and nothing was logged are skipped to keep the text short.
    // The JSON form lists them as well.
    const bool quiet = e.microseconds == 0 && e.protocols_installed.empty() && e.writes_changed == 0 &&
                       e.writes_unchanged == 0 && e.images.empty() && e.gcd_changes.empty();
    if (quiet) continue;
    char head[128];
    // The phase text is padded to 40 characters to align the times; a longer one pushes its time
    // to the right. The cast matches %llu on platforms where uint64_t is another type.
    std::snprintf(head, sizeof head, "  %-40s %8llu us", PhaseText(e.phase).c_str(),
                  static_cast<unsigned long long>(e.microseconds));
    out << head;
    if (e.writes_changed != 0 || e.writes_unchanged != 0)
      out << "  writes " << e.writes_changed << " changed, " << e.writes_unchanged << " unchanged";
    out << "\n";
    if (!e.protocols_installed.empty()) {
      out << "      installed";
      for (const auto &g : e.protocols_installed) out << " " << GuidText(g);
      out << "\n";
    }
    for (const auto &i : e.images) {
      out << "      image " << (i.path.empty() ? "(buffer)" : i.path) << "  load "
          << StatusText(i.load_status);
      if (i.start_status) out << ", start " << StatusText(*i.start_status);
      if (i.unloaded) out << ", unloaded";
      out << "\n";
    }
    for (const auto &g : e.gcd_changes) {
      out << "      GCD " << g.operation << " " << HexNumber(g.base) << " length " << HexNumber(g.length);
      // The meaning of value depends on the operation: it is a memory type for AddMemorySpace and
      // is left out for removing and freeing. Any other operation prints it in hex.
      if (g.operation == "AddMemorySpace")
        out << " type " << g.value << " capabilities " << HexNumber(g.capabilities);
      else if (g.operation != "RemoveMemorySpace" && g.operation != "FreeMemorySpace")
        out << " value " << HexNumber(g.value);
      out << "  " << StatusText(g.status) << "\n";
    }
  }
  return out.str();
}

// Writes every phase with all its lists, empty ones included, and gives each status as number and
// text.
ordered_json TimelineToJson(const TimelineReport &t) {
  ordered_json j = {{"total_microseconds", t.total_microseconds}};
  j["signals"] = ordered_json::array();
  for (const auto &s : t.signals)
    j["signals"].push_back({{"name", s.name}, {"phase", s.phase ? PhaseJson(*s.phase) : ordered_json()}});
  j["phases"] = ordered_json::array();
  for (const auto &e : t.entries) {
    ordered_json ej = {{"phase", PhaseJson(e.phase)}, {"microseconds", e.microseconds}};
    ej["protocols_installed"] = ordered_json::array();
    for (const auto &g : e.protocols_installed) {
      // The GUID is written in either case; an unknown one has a null name here, where the text
      // form prints the GUID in place of the name.
      const auto name = tools::KnownGuidName(g);
      ej["protocols_installed"].push_back(
          {{"guid", sim::GuidToString(g)},
           {"name", name.empty() ? ordered_json() : ordered_json(std::string(name))}});
    }
    ej["writes_changed"] = e.writes_changed;
    ej["writes_unchanged"] = e.writes_unchanged;
    ej["images"] = ordered_json::array();
    for (const auto &i : e.images)
      ej["images"].push_back({{"path", i.path},
                              {"load_status", StatusJson(i.load_status)},
                              {"start_status", i.start_status ? StatusJson(*i.start_status) : ordered_json()},
                              {"unloaded", i.unloaded}});
    ej["gcd_changes"] = ordered_json::array();
    // Here value and capabilities are written for every operation, without the selection by
    // operation that the text form makes.
    for (const auto &g : e.gcd_changes)
      ej["gcd_changes"].push_back({{"operation", g.operation},
                                   {"base", g.base},
                                   {"length", g.length},
                                   {"value", g.value},
                                   {"capabilities", g.capabilities},
                                   {"status", StatusJson(g.status)}});
    j["phases"].push_back(ej);
  }
  return j;
}

}  // namespace bootsim
