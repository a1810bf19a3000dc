/*
 * Narrows a simulated boot down to steps 75 and 76 and reports what happened while loaders ran
 * there. CollectLoaderReport fills report.loaders, and the text and JSON writers then work from
 * that alone. It draws on step_loads, execution_info and protocols of the same report, so those
 * have to be filled first; the variable logs, the console and the boot's end come straight from
 * the machine. Log records carry no step of their own here: their position in the log is turned
 * into a phase through the boot timeline.
 */
#include "tools/bootsim/report_loaders.h"

#include <map>
#include <set>
#include <utility>

#include "platform_sim/boot/guid_util.h"
#include "platform_sim/console/console_splitter.h"
#include "platform_sim/machine/guid_text.h"
#include "platform_sim/machine/machine.h"
#include "platform_sim/platform.h"
#include "platform_sim/variables/runtime_services.h"
#include "platform_sim/variables/variable_store.h"
#include "tools/bootsim/report_format.h"
#include "tools/common/known_guids.h"
#include "tools/common/utf8.h"

namespace bootsim {

namespace {

// The steps that hand over to an operating system: the platform's boot engine and the boot
// from BootOrder.
constexpr int kBootEngineStep = 75, kBootOrderStep = 76;

// Separates a refusal on security grounds from other load failures. A file that is missing, for
// instance, gets no verdict.
bool Refused(EFI_STATUS status) {
  return status == EFI_ACCESS_DENIED || status == EFI_SECURITY_VIOLATION;
}

// What the image execution information table's action (its low three bits) says of a refusal.
const char *RefusalReason(uint32_t action) {
  // An action outside these four cases adds no reason, so the verdict then ends after the action
  // text in parentheses.
  switch (action & 7u) {
    case 1:
      return ": its signature did not verify";
    case 3:
      return ": neither its signer nor its digest is in db";
    case 4:
      return ": its signer or its digest is in dbx";
    case 5:
      return ": the platform's policy refused it";
    default:
      return "";
  }
}

// A two-way choice: any kind other than kOsHandOff comes out as waiting_for_input, so a kind added
// to the enum needs its own name here.
const char *EndKindName(sim::BootEndRecord::Kind kind) {
  return kind == sim::BootEndRecord::Kind::kOsHandOff ? "os_hand_off" : "waiting_for_input";
}

std::string AttemptText(const LoaderAttempt &a) {
  std::string text = "load " + StatusText(a.load_status);
  if (a.start_status) text += ", start " + StatusText(*a.start_status);
  if (!a.verdict.empty()) text += ": " + a.verdict;
  return text;
}

}  // namespace

// The lists are appended to and not cleared, so a second call on the same report would repeat
// their lines, while end, screen and transcript are simply replaced.
void CollectLoaderReport(const sim::Machine &machine, Report &report) {
  LoaderReport &loaders = report.loaders;
  loaders.end = machine.Record().end;
  for (const auto &load : report.step_loads) {
    if (load.phase.kind != Phase::kStep ||
        (load.phase.step != kBootOrderStep && load.phase.step != kBootEngineStep))
      continue;
    // The last member is the verdict. It starts empty and stays so for a load that was not
    // refused, or when the report has no execution information table.
    LoaderAttempt attempt{load.path, load.load_status, load.start_status, {}};
    if (Refused(load.load_status) && report.execution_info) {
      // Entries are matched by path text alone. The search does not stop at a match, so when
      // several entries share the path the last one gives the verdict.
      for (const auto &entry : *report.execution_info)
        if (entry.path == load.path)
          attempt.verdict = "refused by the image security driver (" + ExecutionActionText(entry.action) +
                            ")" + RefusalReason(entry.action);
      if (attempt.verdict.empty()) attempt.verdict = "refused by the image security driver";
    }
    loaders.attempts.push_back(attempt);
  }
  // The two variable logs are reached through this non-const reference; they are read and not
  // changed.
  sim::Machine &m = const_cast<sim::Machine &>(machine);
  const auto &journal = m.Platform().Variables().Journal();
  const sim::BootTimeline &timeline = machine.Record().timeline;
  for (size_t i = 0; i < journal.size(); ++i) {
    // The mark field has to belong to the log that i indexes: journal here, variable_reads for the
    // read log below. A mismatched pair would assign records to the wrong steps.
    const sim::BootPhase phase = timeline.PhaseOf(i, &sim::PhaseMark::journal);
    if (phase.kind != sim::BootPhase::kStep ||
        (phase.step != kBootOrderStep && phase.step != kBootEngineStep))
      continue;
    loaders.variable_writes.push_back(
        std::string(sim::ToString(journal[i].kind)) + " " + tools::Utf16ToUtf8(journal[i].name) + "-" +
        sim::FormatGuidLower(journal[i].guid) + "  [step " + std::to_string(phase.step) + "]");
  }
  const auto &reads = m.Platform().Runtime().ReadLog();
  // Repeated reads collapse into one line. The vector keeps the order of first appearance and the
  // map finds a key's place in it: reads A, B, A give "A (2 times)" and then "B".
  std::vector<std::pair<std::string, size_t>> read_counts;
  std::map<std::string, size_t> read_index;
  for (size_t i = 0; i < reads.size(); ++i) {
    const sim::BootPhase phase = timeline.PhaseOf(i, &sim::PhaseMark::variable_reads);
    if (phase.kind != sim::BootPhase::kStep ||
        (phase.step != kBootOrderStep && phase.step != kBootEngineStep))
      continue;
    // The status is part of the key, so a variable that was first not found and later read
    // successfully takes two lines.
    const std::string key = tools::Utf16ToUtf8(reads[i].name) + "-" + sim::FormatGuidLower(reads[i].guid) +
                            ": " + StatusText(reads[i].status);
    // The size is the index of the slot the next line appends. For a key already present, emplace
    // changes nothing and the iterator leads to the earlier index.
    auto [it, added] = read_index.emplace(key, read_counts.size());
    if (added) read_counts.emplace_back(key, 0);
    ++read_counts[it->second].second;
  }
  for (const auto &[key, count] : read_counts)
    loaders.variable_reads.push_back(count == 1 ? key : key + " (" + std::to_string(count) + " times)");
  // What the scenario's own drivers did during these steps is left out, so that the changes listed
  // are those of other images. This depends on p.by being spelled as in the scenario's driver
  // list.
  const std::set<std::string> drivers(machine.Inputs().scenario.drivers.begin(),
                                      machine.Inputs().scenario.drivers.end());
  for (const auto &p : report.protocols) {
    if (p.phase.kind != Phase::kStep || (p.phase.step != kBootOrderStep && p.phase.step != kBootEngineStep) ||
        p.by.empty() || drivers.count(p.by) != 0)
      continue;
    const std::string_view name = tools::KnownGuidName(p.guid);
    loaders.protocol_changes.push_back(ProtocolEventKindName(p.kind) + " " +
                                       (name.empty() ? sim::GuidToString(p.guid) : std::string(name)) +
                                       " on " + p.handle + " by " + p.by);
  }
  // Both forms are kept because the screen may be blank at the end although text was written
  // earlier; the text writer then falls back to the transcript.
  const sim::TextScreen &screen = machine.Console().Screen();
  loaders.screen = screen.Dump();
  loaders.transcript = screen.Transcript();
}

// Empty lists are left out together with their headings, while the line on how the boot ended and
// the console part are written in every case.
void WriteLoaderReportText(std::ostream &out, const LoaderReport &loaders) {
  out << "\nLoaders\n";
  if (loaders.end) {
    out << "  " << sim::DescribeBootEnd(*loaders.end) << "\n";
  } else {
    out << "  the machine did not boot: no loader handed over to an operating system\n";
  }
  for (const auto &a : loaders.attempts) out << "  " << AttemptText(a) << "\n      from " << a.path << "\n";
  if (!loaders.protocol_changes.empty()) {
    out << "  protocols they installed or changed: " << loaders.protocol_changes.size() << "\n";
    for (const auto &p : loaders.protocol_changes) out << "    " << p << "\n";
  }
  if (!loaders.variable_writes.empty()) {
    out << "  variable writes while they ran: " << loaders.variable_writes.size() << "\n";
    for (const auto &w : loaders.variable_writes) out << "    " << w << "\n";
  }
  if (!loaders.variable_reads.empty()) {
    out << "  variables read while they ran: " << loaders.variable_reads.size() << "\n";
    for (const auto &r : loaders.variable_reads) out << "    " << r << "\n";
  }
  if (loaders.screen.empty()) {
    // A loader clears the screen before it hands over (systemd-boot does): what it wrote before.
    if (loaders.transcript.empty()) {
      out << "  console: nothing written\n";
      return;
    }
    out << "  console: cleared at the end; everything written to it, in order:\n";
    std::string line;
    // The added newline flushes a last line that has none of its own. "ab  \ncd" becomes "ab" and
    // "cd", each without trailing spaces.
    for (char c : loaders.transcript + "\n") {
      if (c != '\n') {
        line += c;
        continue;
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out << "    | " << line << "\n";
      line.clear();
    }
    return;
  }
  out << "  console at the end (" << loaders.screen.size() << " lines):\n";
  for (const auto &line : loaders.screen) out << "    | " << line << "\n";
}

// Unlike the text, this keeps every key: an absent end is null and an empty list is [], so a
// reader need not test for missing members.
nlohmann::ordered_json LoaderReportJson(const LoaderReport &loaders) {
  nlohmann::ordered_json j;
  if (loaders.end) {
    j["end"] = {{"kind", EndKindName(loaders.end->kind)},
                {"image", loaders.end->image},
                {"service", loaders.end->service},
                {"time_us", loaders.end->time_us},
                {"text", sim::DescribeBootEnd(*loaders.end)}};
  } else {
    j["end"] = nullptr;
  }
  // A program waiting for a key also sets end, so the presence of end alone does not mean that a
  // system booted.
  j["booted"] = loaders.end && loaders.end->kind == sim::BootEndRecord::Kind::kOsHandOff;
  auto attempts = nlohmann::ordered_json::array();
  for (const auto &a : loaders.attempts) {
    nlohmann::ordered_json aj = {
        {"path", a.path},
        {"load_status", StatusText(a.load_status)},
        {"start_status",
         a.start_status ? nlohmann::ordered_json(StatusText(*a.start_status)) : nlohmann::ordered_json()}};
    // Without a verdict this is an empty string, whereas a loader that was not started has a null
    // start_status.
    aj["verdict"] = a.verdict;
    attempts.push_back(aj);
  }
  j["attempts"] = attempts;
  j["protocol_changes"] = loaders.protocol_changes;
  j["variable_writes"] = loaders.variable_writes;
  j["variable_reads"] = loaders.variable_reads;
  j["screen"] = loaders.screen;
  j["transcript"] = loaders.transcript;
  return j;
}

}  // namespace bootsim
