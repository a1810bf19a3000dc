/*
 * Reports how a boot went through the fast-boot path. Before the steps run, the watch notes their
 * start times, and at step 20 it samples the variables and policy to work out which check would
 * stop the decision. Collect then joins that verdict with the platform's logs of status codes,
 * service calls, started images and variable writes to tell where the fast path ended. It needs
 * the earlier BeforeStep calls, as the verdict and the step times come from them. The text and
 * JSON writers work from the finished record alone.
 */
#include "tools/bootsim/report_fast_boot.h"

#include "platform_sim/cpu/cpu_sim.h"
#include "platform_sim/dxe/status_code.h"
#include "platform_sim/fast_boot/trace_hub_messages.h"
#include "platform_sim/machine/machine_fast_boot.h"
#include "platform_sim/platform.h"
#include "tools/bootsim/report_format.h"
#include "tools/common/device_path_text.h"
#include "tools/common/utf8.h"

namespace bootsim {

namespace {

using nlohmann::ordered_json;
using sim::HexNumber;

constexpr EFI_GUID kFastBootVariableGuid =
    FW_GUID(0xB540A530, 0x6978, 0x4DA7, 0x91, 0xCB, 0x72, 0x07, 0xD7, 0x64, 0xD2, 0x62);
constexpr EFI_GUID kBootFlowGuid =
    FW_GUID(0xEF152FB4, 0x7B2F, 0x427D, 0xBD, 0xB4, 0x7E, 0x0A, 0x05, 0x82, 0x6E, 0x64);
constexpr EFI_GUID kSetupGuid =
    FW_GUID(0xEC87D643, 0xEBA4, 0x4BB5, 0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9);
constexpr EFI_GUID kFirstBootOrderGuid =
    FW_GUID(0x607005D5, 0x3F75, 0x4B2E, 0x98, 0xF0, 0x85, 0xBA, 0x66, 0x79, 0x7A, 0x3E);
// Upper limit for "Setup": a larger variable counts as unreadable, a shorter one is accepted.
constexpr size_t kSetupSize = 3248;
constexpr uint32_t kBootOnS4Resume = 5;
constexpr uint32_t kProgressLocalConsole = 0x01030000;
constexpr uint32_t kProgressDirectBoot = 0x03090001;
// Steps count from 1, so the start of step 20 is found at index 19 of step_start_us_.
constexpr int kDecisionStep = 20;

// Reads a little-endian number from the front of `data`; bytes beyond its end count as 0, so {34,
// 12} in hex read as 4 bytes gives 0x1234. `bytes` must not exceed 8, or the shift would leave the
// 64-bit range.
uint64_t Le(const std::vector<uint8_t> &data, size_t bytes) {
  uint64_t v = 0;
  for (size_t i = 0; i < bytes && i < data.size(); ++i) v |= static_cast<uint64_t>(data[i]) << (8 * i);
  return v;
}

// Cuts the two-character prefix off the hex text, so 0x0012 becomes "Boot0012".
std::string OptionName(uint16_t number) {
  return "Boot" + HexNumber(number, 4).substr(2);
}

std::string DecodedValue(const std::string &name, const std::vector<uint8_t> &data) {
  if (data.empty()) return "";
  // A 38-byte record has the option number in bytes 0 and 1, the UEFI flag in bit 0 of byte 2 and
  // the count in bytes 7 to 10. The top byte is cast before the shift because 0x80 or more shifted
  // by 24 does not fit a signed int. A record of another size falls through to the general forms
  // below.
  if (name == "LastBoot" && data.size() == 38)
    return OptionName(static_cast<uint16_t>(Le(data, 2))) + ((data[2] & 1) != 0 ? ", UEFI" : ", legacy") +
           ", RepeatCount " +
           std::to_string(static_cast<uint32_t>(data[7] | data[8] << 8 | data[9] << 16 |
                                                static_cast<uint32_t>(data[10]) << 24));
  if (name == "FastBootOption") {
    const sim::DevicePathBytes path =
        sim::CopyDevicePath(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(data.data()));
    std::string text = path.empty() ? "malformed" : tools::DevicePathText(sim::AsDevicePath(path));
    // The size of the optional data sits in the four bytes right after the path: with a 50-byte
    // path, in bytes 50 to 53. Shorter data gives the path text alone.
    if (!path.empty() && data.size() >= path.size() + 4) {
      const uint32_t size =
          static_cast<uint32_t>(data[path.size()] | data[path.size() + 1] << 8 | data[path.size() + 2] << 16 |
                                static_cast<uint32_t>(data[path.size() + 3]) << 24);
      text += ", " + std::to_string(size) + " bytes of optional data";
    }
    return text;
  }
  if (data.size() == 4) return std::to_string(Le(data, 4));
  return sim::FormatHex(data);
}

}  // namespace

FastBootWatch::FastBootWatch(sim::Platform &platform, const sim::Scenario &scenario)
    : platform_(platform), scenario_(scenario) {}

void FastBootWatch::BeforeStep(int step) {
  // Fills the gap up to `step` with the current time, so a skipped step gets the start of the next
  // one seen: going from 2 entries to step 5 sets indexes 2, 3 and 4. A step already noted keeps
  // its first time, and the size equals the highest step reached.
  if (step >= 1 && static_cast<size_t>(step) > step_start_us_.size())
    step_start_us_.resize(static_cast<size_t>(step), platform_.Clock().Microseconds());
  if (step != kDecisionStep) return;
  // The decision's inputs as the checks will read them, in the order they are checked.
  const sim::VariableStore &vars = platform_.Variables();
  void *iface = nullptr;
  const FastBootPolicy *policy =
      platform_.Handles().LocateProtocol(&FastBootPolicyProtocolGuid, nullptr, &iface) == EFI_SUCCESS
          ? static_cast<const FastBootPolicy *>(iface)
          : nullptr;
  // boot_flow_ is set just for a value of exactly 4 bytes. Collect treats an unset one like 0, as
  // no hindrance.
  if (const sim::Variable *flow = vars.Find(u"BootFlow", kBootFlowGuid);
      flow != nullptr && flow->data.size() == 4)
    boot_flow_ = static_cast<uint32_t>(Le(flow->data, 4));
  const sim::Variable *setup = vars.Find(u"Setup", kSetupGuid);
  const sim::Variable *firstBoot = vars.Find(u"TevoFirstBootOrder", kFirstBootOrderGuid);
  const sim::Variable *bootNext = vars.Find(u"BootNext", EFI_GLOBAL_VARIABLE_GUID);
  const sim::Variable *indications = vars.Find(u"OsIndications", EFI_GLOBAL_VARIABLE_GUID);
  const uint32_t bootMode = scenario_.hobs.present ? scenario_.hobs.boot_mode : 0;
  // The first test that applies gives the verdict, so the order of the branches matters. A
  // variable larger than the size a check expects is treated as if it were absent, except for
  // "Setup", where it ends the decision.
  if (policy == nullptr) {
    decision_ = "no fast-boot policy protocol: nothing decided";
  } else if (policy->FastBootEnabled == 0) {
    decision_ = "FastBootEnabled is 0: nothing decided";
  } else if (setup == nullptr || setup->data.size() > kSetupSize) {
    decision_ = "\"Setup\" cannot be read: nothing decided";
  } else if (firstBoot != nullptr && firstBoot->data.size() <= 4 && Le(firstBoot->data, 4) != 0) {
    decision_ =
        "stopped by CheckFirstBootOrder: \"TevoFirstBootOrder\" is " + std::to_string(Le(firstBoot->data, 4));
  } else if (policy->IgnoreResumeRule == 0 && bootMode == kBootOnS4Resume && policy->LastBootValid != 0) {
    // On an S4 resume with the resume rule in force and a valid last boot, the count alone settles
    // this check and "BootNext" is not looked at.
    decision_ = policy->ResumeCount > 0 ? "every check passed (S4 resume, ResumeCount " +
                                              std::to_string(policy->ResumeCount) + ")"
                                        : "stopped by CheckBootModeAndBootNext: S4 resume with ResumeCount 0";
  } else if (bootNext != nullptr && bootNext->data.size() <= 2) {
    // Its presence is enough; the option number in it plays no part.
    decision_ = "stopped by CheckBootModeAndBootNext: \"BootNext\" is set";
  } else if (indications != nullptr && indications->data.size() <= 8 &&
             (Le(indications->data, 8) & 0x4) != 0) {
    // Bit 2 is the request for file capsules: a value of 0x5 stops here, 0x3 does not.
    decision_ = "stopped by CheckOsIndications: \"OsIndications\" asks for file capsules";
  } else {
    decision_ = "every check passed";
  }
  // Tests for the opening words, so the longer S4 text with its count passes as well. Collect
  // repeats this test, so the wording must stay the same in all these places.
  if (decision_.rfind("every check passed", 0) != 0 || policy == nullptr) return;
  // S4 with a resume count still meets the later checks.
  if (bootMode == kBootOnS4Resume && policy->IgnoreResumeRule == 0 && policy->LastBootValid != 0 &&
      indications != nullptr && indications->data.size() <= 8 && (Le(indications->data, 8) & 0x4) != 0)
    decision_ = "stopped by CheckOsIndications: \"OsIndications\" asks for file capsules";
}

FastBootRecord FastBootWatch::Collect(sim::Machine &machine, const sim::BootTimeline &timeline) const {
  FastBootRecord r;
  sim::FastBootPlatform *fb = machine.FastBoot();
  // A machine without fast boot gives a record with its default values.
  if (fb == nullptr) return r;
  const FastBootPolicy &policy = fb->Provider().Policy();
  r.enabled = policy.FastBootEnabled != 0;
  r.record_accepted = fb->RecordAccepted();
  r.last_boot_option = policy.LastBootOption;
  r.boot_is_uefi = policy.BootIsUefi == kFastBootRecordIsUefi;
  r.record_size = policy.LastBootRecordSize;
  // Relies on the scenario having its fast_boot section whenever the machine has a fast-boot
  // platform.
  r.service = scenario_.fast_boot->service;
  r.decision = decision_.empty() ? "step 20 was not reached" : decision_;

  const uint64_t bdsStart = step_start_us_.empty() ? 0 : step_start_us_.front();
  const bool reached20 = step_start_us_.size() >= static_cast<size_t>(kDecisionStep);
  const uint64_t start20 = reached20 ? step_start_us_[kDecisionStep - 1] : 0;
  // Step 20 ends where step 21 starts. If step 21 was never reached, the time at which Collect
  // runs is taken instead.
  const uint64_t end20 = step_start_us_.size() > static_cast<size_t>(kDecisionStep)
                             ? step_start_us_[kDecisionStep]
                             : platform_.Clock().Microseconds();
  if (reached20) r.decision_us = end20 - start20;
  // The start belongs to the step and the end does not, so an event at the very start of step 21
  // is not counted.
  const auto during20 = [&](uint64_t t) { return reached20 && t >= start20 && t < end20; };

  // What the platform saw during step 20.
  bool consoles = false, directBoot = false;
  const auto &codes = platform_.StatusCodes().Reports();
  for (size_t i = 0; i < codes.size(); ++i) {
    const Phase phase = timeline.PhaseOf(i, &sim::PhaseMark::status_codes);
    // PhaseOf places the report by its index in the log. Codes from other steps are skipped,
    // because the console code is used below as evidence that the fast path got past confirming
    // the option.
    if (phase.kind != Phase::kStep || phase.step != kDecisionStep) continue;
    consoles = consoles || codes[i].value == kProgressLocalConsole;
    directBoot = directBoot || codes[i].value == kProgressDirectBoot;
  }
  for (const sim::FastBootServiceCall &call : fb->Service().Calls()) {
    if (call.kind != sim::FastBootServiceCall::kCheckInterrupt) continue;
    r.interrupt_polls_us.push_back(call.time_us - bdsStart);
    // Once set, the flag stays set, whatever later polls return.
    r.interrupted = r.interrupted || call.interrupted;
  }
  for (const sim::BootEngineRun &run : fb->Service().EngineRuns())
    r.engine_runs += during20(run.time_us) ? 1 : 0;

  // The first loader started in the BDS phase: the boot's result.
  const auto &images = platform_.Images().Records();
  bool loaderInFastPath = false;
  for (size_t i = 0; i < images.size(); ++i) {
    const Phase phase = timeline.PhaseOf(i, &sim::PhaseMark::images);
    // Passes over images that were loaded but not started, those without a path and those outside
    // the BDS steps.
    if (phase.kind != Phase::kStep || !images[i].started || images[i].path.empty()) continue;
    if (images[i].subsystem != 10) continue;  // EFI applications only
    r.loader = tools::DevicePathText(sim::AsDevicePath(images[i].path));
    r.loader_start_us = images[i].startTimeUs - bdsStart;
    // The step in which this first loader started decides between "fast" and "normal"; without a
    // loader the path is "normal".
    loaderInFastPath = phase.step == kDecisionStep;
    break;
  }
  r.path = loaderInFastPath ? "fast" : "normal";

  const bool decided = decision_.rfind("every check passed", 0) == 0;
  // Otherwise fast_path stays empty: the text leaves its line out and the JSON gives null.
  if (decided) {
    // The end point is inferred from traces, in the order the fast path runs, so each branch may
    // assume that the earlier ones did not apply. An engine run in step 20 with no loader started
    // there, for example, means that the engine returned. Missing polls count as a lost device or
    // file for a UEFI record alone. With three polls and a key press the text names interrupt poll
    // 3, the number of polls made.
    if (!r.service)
      r.fast_path = "not started: no fast-boot service";
    else if (boot_flow_ && *boot_flow_ != 0)
      r.fast_path = "ended by CheckBootFlowClear: \"BootFlow\" is " + std::to_string(*boot_flow_);
    else if (!r.record_accepted)
      r.fast_path =
          "ended by RegisterLastBootRecorder: no accepted \"LastBoot\" record (the recorder leaves one "
          "at this boot's ready-to-boot)";
    else if (!consoles)
      r.fast_path =
          "ended by ConfirmLastBootOption: the first active BootOrder option is not the recorded one";
    else if (r.interrupted)
      r.fast_path = "ended by CheckBootFileReady: a key was pressed (interrupt poll " +
                    std::to_string(r.interrupt_polls_us.size()) + ")";
    else if (r.boot_is_uefi && r.interrupt_polls_us.empty())
      r.fast_path =
          "ended by ConnectBootStorage or CheckBootFileReady: the recorded device or file was not found";
    else if (r.engine_runs != 0 && !loaderInFastPath)
      r.fast_path = "ended by RunBootEngine: the boot engine returned";
    else if (directBoot || loaderInFastPath)
      r.fast_path = "StartFastBoot: " + OptionName(policy.LastBootOption) + " booted directly" +
                    (r.engine_runs != 0 ? " through the boot engine's hand-off" : "");
    else
      r.fast_path = "ended by StartFastBoot: nothing to boot directly";
  }

  // The records, in the order they were written.
  const auto &journal = platform_.Variables().Journal();
  for (size_t i = 0; i < journal.size(); ++i) {
    const sim::VariableChange &c = journal[i];
    const std::string name = tools::Utf16ToUtf8(c.name);
    // Name and GUID must both match, since variables under different GUIDs may share a name.
    const bool ours = (c.guid == kFastBootVariableGuid &&
                       (name == "LastBoot" || name == "FastBootOption" || name == "LastBootFailed")) ||
                      (c.guid == kBootFlowGuid && name == "BootFlow");
    if (!ours) continue;
    // A change without new data gets an empty value, which the text writer leaves out.
    r.writes.push_back({name, ToString(c.kind), DecodedValue(name, c.new_data),
                        timeline.PhaseOf(i, &sim::PhaseMark::journal)});
  }
  for (const sim::DeviceInitStart &start : fb->DeviceInit().Starts()) {
    // The start times never decrease, so the last one not later than the device's start gives its
    // step. With starts at 100, 250 and 400, a device started at 300 belongs to step 2; one
    // started before 100 keeps 0.
    int step = 0;
    for (size_t i = 0; i < step_start_us_.size(); ++i)
      if (step_start_us_[i] <= start.time_us) step = static_cast<int>(i + 1);
    r.device_starts.push_back({tools::DevicePathText(sim::AsDevicePath(start.path)), step});
  }
  for (const sim::PostCode &code : platform_.Cpu().PostCodes())
    r.post_codes.push_back({code.width, code.value, code.time_us - bdsStart});
  for (const sim::TraceHubMessage &m : sim::DecodeTraceHubMessages(platform_.Cpu().TraceHubWrites()))
    r.trace_hub_messages.push_back(m.well_formed ? m.text : "(malformed) " + m.text);
  return r;
}

namespace {

// Pads the remainder to three digits, so 12005 becomes "12.005 ms" and not "12.5 ms". Even the
// largest 64-bit value fits the 32 characters.
std::string Ms(uint64_t us) {
  char text[32];
  std::snprintf(text, sizeof text, "%llu.%03llu ms", static_cast<unsigned long long>(us / 1000),
                static_cast<unsigned long long>(us % 1000));
  return text;
}

// Line breaks are written as visible \n and \r so that a message stays on its one output line.
std::string Escaped(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

}  // namespace

void WriteFastBootText(std::ostream &out, const FastBootRecord &r) {
  out << "\nFast boot: " << r.path << " path\n";
  out << "  policy: FastBootEnabled " << (r.enabled ? 1 : 0) << ", LastBootValid "
      << (r.record_accepted ? 1 : 0);
  // The option, kind and size are shown for an accepted record alone; the JSON gives these fields
  // in both cases.
  if (r.record_accepted)
    out << " (" << OptionName(r.last_boot_option) << ", " << (r.boot_is_uefi ? "UEFI" : "legacy")
        << ", record " << r.record_size << " bytes)";
  out << (r.service ? "" : ", no fast-boot service") << "\n";
  out << "  decision: " << r.decision << "\n";
  if (!r.fast_path.empty()) out << "  fast path: " << r.fast_path << "\n";
  if (!r.interrupt_polls_us.empty()) {
    out << "  interrupt polls:";
    for (uint64_t t : r.interrupt_polls_us) out << " " << Ms(t);
    out << (r.interrupted ? " (key pressed)" : "") << "\n";
  }
  out << "  records written: " << (r.writes.empty() ? "none" : "") << "\n";
  for (const FastBootWrite &w : r.writes)
    out << "    " << w.variable << " " << w.kind << (w.value.empty() ? "" : ": " + w.value) << "  ["
        << PhaseText(w.phase) << "]\n";
  out << "  POST codes: " << (r.post_codes.empty() ? "none" : "") << "\n";
  // Two hex digits are printed for each byte of width, so a 2-byte code of 0x12 shows as four
  // digits.
  for (const FastBootPostCode &c : r.post_codes)
    out << "    " << HexNumber(c.value, c.width * 2) << " (" << static_cast<int>(c.width) << " bytes) at "
        << Ms(c.time_us) << "\n";
  out << "  trace-hub messages: " << (r.trace_hub_messages.empty() ? "none" : "") << "\n";
  for (const std::string &m : r.trace_hub_messages) out << "    \"" << Escaped(m) << "\"\n";
  out << "  devices initialised: " << (r.device_starts.empty() ? "none" : "") << "\n";
  // Step 0 is the value Collect leaves for devices started before the first step.
  for (const auto &[path, step] : r.device_starts)
    out << "    " << path << "  ["
        << (step == 0 ? std::string("before the BDS phase") : "step " + std::to_string(step)) << "]\n";
  out << "  step 20 took " << Ms(r.decision_us) << "\n";
  // Collect sets the loader and its start time together, so testing the first is enough to read
  // both.
  if (r.loader)
    out << "  boot loader " << *r.loader << " started " << Ms(*r.loader_start_us) << " after the BDS entry\n";
  else
    out << "  no boot loader was started\n";
}

ordered_json FastBootJson(const FastBootRecord &r) {
  // Starting from array() keeps an empty list as []; a default-made value would come out as null.
  ordered_json writes = ordered_json::array();
  for (const FastBootWrite &w : r.writes)
    writes.push_back(
        {{"variable", w.variable}, {"kind", w.kind}, {"value", w.value}, {"phase", PhaseText(w.phase)}});
  ordered_json codes = ordered_json::array();
  for (const FastBootPostCode &c : r.post_codes)
    codes.push_back({{"width", c.width}, {"value", c.value}, {"time_us", c.time_us}});
  // ordered_json keeps the keys in the order written here, so moving a pair changes the output.
  return {{"path", r.path},
          {"policy",
           {{"fast_boot_enabled", r.enabled},
            {"last_boot_valid", r.record_accepted},
            {"last_boot_option", r.last_boot_option},
            {"boot_is_uefi", r.boot_is_uefi},
            {"record_size", r.record_size},
            {"service", r.service}}},
          {"decision", r.decision},
          {"fast_path", r.fast_path.empty() ? ordered_json() : ordered_json(r.fast_path)},
          {"interrupt_polls_us", r.interrupt_polls_us},
          {"interrupted", r.interrupted},
          {"engine_runs", r.engine_runs},
          {"records_written", writes},
          {"post_codes", codes},
          {"trace_hub_messages", r.trace_hub_messages},
          {"devices_initialised",
           [&] {
             // Built in place by a lambda that is called at once; step 0 stays a number here,
             // where the text says "before the BDS phase".
             ordered_json list = ordered_json::array();
             for (const auto &[path, step] : r.device_starts)
               list.push_back({{"path", path}, {"step", step}});
             return list;
           }()},
          {"decision_step_us", r.decision_us},
          {"loader", r.loader ? ordered_json(*r.loader) : ordered_json()},
          {"loader_start_us", r.loader_start_us ? ordered_json(*r.loader_start_us) : ordered_json()}};
}

}  // namespace bootsim
