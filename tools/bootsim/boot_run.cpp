/*
 * Builds a simulated machine from a scenario, boots it and gathers what happened into one report.
 * Security calls are noted while the boot runs, because the running image and the phase are known
 * only at that moment; the rest is read afterwards from the logs the machine and platform keep.
 * Each log entry is placed in a phase by its index, using the marks of the boot timeline. The
 * machine's parts are added in a fixed order, and the collecting code finds them again by
 * position. Setup failures leave the entry point as a single exception type.
 */
#include "tools/bootsim/boot_run.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "firmware_support/uefi/system_table.h"
#include "image_security/policy_protocols.h"
#include "image_security/signature_list.h"
#include "platform_sim/dxe/status_code.h"
#include "platform_sim/machine/machine.h"
#include "platform_sim/measured_boot/measured_boot.h"
#include "platform_sim/platform.h"
#include "platform_sim/variables/runtime_services.h"
#include "platform_sim/variables/variable_store.h"
#include "tools/bootsim/bios_guard_update.h"
#include "tools/bootsim/boot_device_watch.h"
#include "tools/bootsim/report_fast_boot.h"
#include "tools/bootsim/report_format.h"
#include "tools/bootsim/report_loaders.h"
#include "tools/bootsim/report_options.h"
#include "tools/bootsim/step_names.h"
#include "tools/common/device_path_text.h"
#include "tools/common/utf8.h"

namespace bootsim {

namespace {

VariableRecord ToRecord(const sim::Variable &v) {
  return {tools::Utf16ToUtf8(v.name), v.guid, {v.attributes, v.data}};
}

std::string PathText(const sim::DevicePathBytes &path) {
  return tools::DevicePathText(sim::AsDevicePath(path));
}

// UEFI device path text of a PCI function: its root bridge, then each bridge on the way.
std::string PciPathText(const sim::Scenario &sc, const sim::ScenarioPciFunction &f) {
  std::string nodes;
  // Climbs from the function to the root through parent_bridge, where a negative value ends the
  // walk, so the links must not form a loop. Each node goes in front of the earlier ones: function
  // 0,0 behind bridge 1C,0 on root 0 gives PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0).
  for (const sim::ScenarioPciFunction *at = &f; at != nullptr;
       at = at->parent_bridge < 0 ? nullptr : &sc.pci_functions[static_cast<size_t>(at->parent_bridge)]) {
    // Two values of eight hex digits need 27 characters and the terminator, so 32 is enough.
    char node[32];
    std::snprintf(node, sizeof node, "/Pci(0x%X,0x%X)", at->device, at->function);
    nodes = node + nodes;
  }
  char root[32];
  std::snprintf(root, sizeof root, "PciRoot(0x%X)", sc.root_bridges[f.root_bridge].uid);
  return root + nodes;
}

PlatformSummary Summarize(const sim::Scenario &sc) {
  PlatformSummary p;
  p.hob_list = sc.hobs.present;
  p.boot_mode = sc.hobs.boot_mode;
  for (const auto &rb : sc.root_bridges) {
    char root[32];
    std::snprintf(root, sizeof root, "PciRoot(0x%X)", rb.uid);
    // Root bridges have no class codes in the scenario, so zeros are filled in and the last flag
    // sets them apart from the PCI functions below.
    p.devices.push_back({rb.name, root, 0, 0, 0, true});
  }
  for (const auto &f : sc.pci_functions)
    p.devices.push_back({f.name, PciPathText(sc, f), f.class_code, f.subclass, f.prog_if, false});
  if (sc.protocols.step_progress) p.protocols.push_back("StepProgressProtocol");
  if (sc.protocols.boot_perf_stamp)
    p.protocols.push_back(sc.protocols.boot_perf_stamp_before_step == 0
                              ? "BootPerfStampProtocol"
                              : "BootPerfStampProtocol (before step " +
                                    std::to_string(sc.protocols.boot_perf_stamp_before_step) + ")");
  if (sc.protocols.platform_info) p.protocols.push_back("PlatformInfoProtocol");
  if (sc.protocols.measured_boot)
    p.protocols.push_back(
        std::string("measured boot after the drivers (ImageMeasurementProtocol, PCD_PROTOCOL, ") +
        (sc.protocols.measure_gpt_disk ? "partition tables on, " : "") + "EFI_DEVICE_PATH_TO_TEXT_PROTOCOL" +
        (sc.protocols.tcg ? ", EFI_TCG_PROTOCOL)" : ")"));
  return p;
}

// What a boot on the machine did, collected into a report: the machine as built, the security
// calls as they happen, and the rest from the machine's records once the boot is over.
class BootReport {
 public:
  // Keeps references only, so the input and the machine must outlive the report. Begin comes
  // before the boot, OnSecurityCall during it, and End once afterwards, since End gives the
  // collected report away.
  BootReport(const BootInput &input, sim::Machine &machine) : input_(input), machine_(machine) {}

  void Begin();
  void OnSecurityCall(const sim::SecurityCall &call);
  BootOutcome End();

 private:
  sim::Platform &platform() { return machine_.Platform(); }
  std::string ImageLabel(EFI_HANDLE image);
  void CollectDrivers();
  void CollectDeferredImages();
  void CollectMeasurements();
  void CollectExecutionInfo();
  void Collect(BootOutcome &outcome);
  void CollectBootDevices(const std::vector<VariableRecord> &before, const std::vector<VariableRecord> &after,
                          const sim::BootTimeline &timeline);

  const BootInput &input_;
  sim::Machine &machine_;
  // Filled bit by bit by Begin, the security observer and the collectors, then moved into the
  // outcome at the end of Collect.
  Report report_;
};

// The scenario and the machine as built.
void BootReport::Begin() {
  report_.scenario_path = input_.scenario_path;
  report_.scenario_name = input_.scenario.name;
  report_.scenario_description = input_.scenario.description;
  report_.platform = Summarize(input_.scenario);
  report_.platform.imported_variables = input_.imported_variables.size();
  report_.platform.start_variables = machine_.StartVariables().size();
  report_.platform.signature_service = true;
  report_.step_progress_present = input_.scenario.protocols.step_progress;
  const auto &disks = input_.scenario.disks;
  for (size_t i = 0; i < disks.size(); ++i) {
    // The built media stand in the same order as the scenario's disks, so one index serves both.
    const sim::BuiltMedium &built = machine_.Media()[i];
    PlatformSummary::Medium medium{disks[i].name, PathText(built.path), disks[i].removable, {}};
    for (const auto &file : built.files) medium.files.push_back(PathText(file));
    report_.platform.media.push_back(medium);
  }
  report_.platform.firmware_volume = PathText(machine_.FirmwareVolumePath());
}

void BootReport::CollectDrivers() {
  const sim::BootRecord &record = machine_.Record();
  report_.security_present = record.security_present;
  report_.bds_found = record.bds_found;
  report_.progress_calls = record.progress_calls;
  // The loop is bounded by the boot's own record, and the same index then selects the scenario
  // name, the input file and the load path. These lists must keep the same order.
  for (size_t i = 0; i < record.drivers.size(); ++i) {
    const sim::MachineDriver &driver = machine_.Inputs().drivers[i];
    report_.drivers.push_back({input_.scenario.drivers[i], driver.file,
                               driver.pe_image ? "PE/COFF" : "host module",
                               PathText(machine_.DriverFilePath(i)), record.drivers[i].load_status,
                               record.drivers[i].start_status});
  }
  auto loads = [](const std::vector<sim::FileLoad> &from, std::vector<DispatchLoad> &to) {
    for (const auto &l : from) to.push_back({PathText(l.path), l.load_status, l.start_status});
  };
  loads(record.dispatch_loads, report_.dispatch_loads);
  loads(record.after_bds_loads, report_.after_bds_loads);
  // This replaces the notes instead of adding to them, so CollectDrivers has to run before any
  // collector that appends a note.
  report_.notes = record.notes;
}

// Scenario drivers by their name; other images by the path they were loaded from.
std::string BootReport::ImageLabel(EFI_HANDLE image) {
  // No image and the core itself both give an empty label.
  if (image == nullptr || image == platform().CoreImageHandle()) return "";
  const auto &drivers = machine_.Record().drivers;
  // Scenario drivers are looked up first so that they show their scenario name, even though they
  // may also have an entry with a path in the image records.
  for (size_t i = 0; i < drivers.size(); ++i)
    if (drivers[i].image == image) return machine_.Inputs().scenario.drivers[i];
  for (const auto &r : platform().Images().Records())
    if (r.handle == image && !r.path.empty()) return tools::DevicePathText(sim::AsDevicePath(r.path));
  return platform().Images().ImageName(image);
}

// Every call the core makes into the security protocols, as the core's observer sees it: the
// request, its arguments and the driver's verdict (the drivers' own code, host module or real
// binary, answers it untouched).
void BootReport::OnSecurityCall(const sim::SecurityCall &call) {
  using Request = sim::SecurityCall::Request;
  AuthenticationEvent e;
  e.kind = call.request == Request::kAuthenticationState ? AuthenticationEvent::kFirmwareVolumeState
           : call.request == Request::kConnect           ? AuthenticationEvent::kConnect
                                                         : AuthenticationEvent::kLoad;
  e.path = tools::DevicePathText(call.path);
  e.origin = machine_.OriginOf(call.path);
  // The two kinds of request carry different arguments: a firmware volume state has an
  // authentication status, while load and connect have a boot policy and a file size. The fields
  // that do not apply keep their defaults.
  if (e.kind == AuthenticationEvent::kFirmwareVolumeState) {
    e.authentication_status = call.authenticationStatus;
  } else {
    e.boot_policy = call.bootPolicy != FALSE;
    e.file_size = call.bufferSize;
  }
  // The running image and the current phase change as the boot goes on, so both must be read here,
  // during the call.
  e.by = ImageLabel(platform().Images().RunningImage());
  e.phase = machine_.Record().timeline.Current();
  e.status = call.status;
  report_.authentications.push_back(e);
}

// The deferred image load protocol's list as a consumer reads it, from index 0 until
// EFI_NOT_FOUND.
void BootReport::CollectDeferredImages() {
  void *interface = nullptr;
  if (platform().Handles().LocateProtocol(&EFI_DEFERRED_IMAGE_LOAD_PROTOCOL_GUID, nullptr, &interface) !=
          EFI_SUCCESS ||
      interface == nullptr)
    return;
  auto *deferred = static_cast<EFI_DEFERRED_IMAGE_LOAD_PROTOCOL *>(interface);
  std::vector<DeferredImageRecord> images;
  constexpr UINTN kMostImages = 4096;  // a list that never ends is the driver's fault, not a hang
  for (UINTN index = 0; index < kMostImages; ++index) {
    EFI_DEVICE_PATH_PROTOCOL *path = nullptr;
    void *image = nullptr;
    UINTN size = 0;
    BOOLEAN boot_option = FALSE;
    const EFI_STATUS s = deferred->GetImageInfo(deferred, index, &path, &image, &size, &boot_option);
    // Not Found is the regular end of the list, but it is an error code too, so it has to be
    // tested before EFI_ERROR.
    if (s == EFI_NOT_FOUND) break;
    if (EFI_ERROR(s)) {
      report_.notes.push_back("GetImageInfo(" + std::to_string(index) + ") failed: " + StatusText(s));
      break;
    }
    images.push_back({tools::DevicePathText(path), machine_.OriginOf(path), boot_option != FALSE});
  }
  // Reached for an empty list as well; without the protocol, the early return leaves the field as
  // it was.
  report_.deferred_images = std::move(images);
}

// The measured-boot service's records, both kinds in the order they were asked for.
void BootReport::CollectMeasurements() {
  const sim::MeasuredBoot *measured_boot = machine_.MeasuredBootServices();
  if (measured_boot == nullptr) return;
  // Images and disks are kept in separate lists, so each record is paired with its sequence number
  // for merging. Images numbered 1 and 3 and a disk numbered 2 come out as 1, 2, 3.
  std::vector<std::pair<size_t, MeasurementRecord>> ordered;
  auto text = [](const sim::DevicePathBytes &path) {
    return path.empty() ? std::string() : tools::DevicePathText(sim::AsDevicePath(path));
  };
  for (const auto &m : measured_boot->PeImages())
    ordered.push_back(
        {m.sequence,
         {MeasurementRecord::kPeImage, text(m.path), m.size, m.linkTimeBase, m.imageType, EFI_SUCCESS}});
  // A disk has no size, link base or image type, so these are 0, whereas an image gets EFI_SUCCESS
  // in place of a result.
  for (const auto &m : measured_boot->GptDisks())
    ordered.push_back({m.sequence, {MeasurementRecord::kGptDisk, text(m.diskPath), 0, 0, 0, m.result}});
  std::sort(ordered.begin(), ordered.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  // Set even when nothing was measured, so that a service without records differs from no service
  // at all.
  report_.measurements.emplace();
  for (auto &[sequence, record] : ordered) report_.measurements->push_back(std::move(record));
}

// The image execution information table: UINTN NumberOfImages, then entries of UINT32 Action,
// UINT32 InfoSize, a NUL-terminated UTF-16 name, a device path and a signature list, each
// entry InfoSize bytes long.
void BootReport::CollectExecutionInfo() {
  const auto *table =
      static_cast<const UINT8 *>(platform().FindConfigurationTable(EFI_IMAGE_SECURITY_DATABASE_GUID));
  if (table == nullptr) return;
  UINTN count = 0;
  std::memcpy(&count, table, sizeof count);
  constexpr UINTN kMostEntries = 4096;  // a count beyond this is the driver's fault, not a hang
  std::vector<ExecutionInfoRecord> entries;
  const UINT8 *entry = table + sizeof(UINTN);
  for (UINTN i = 0; i < count && i < kMostEntries; ++i) {
    ExecutionInfoRecord r;
    UINT32 header[2];
    // Entries are packed one after another and may start at any address, so fields are copied out
    // instead of being read through a typed pointer.
    std::memcpy(header, entry, sizeof header);
    r.action = header[0];
    const UINT32 info_size = header[1];
    // InfoSize counts from the start of the entry, header included. With a value below 8, `at`
    // already lies past `end`, the name loop does not run, and the entry is reported as a problem.
    const UINT8 *end = entry + info_size;
    const UINT8 *at = entry + sizeof header;
    std::u16string name;
    for (; at + 2 <= end; at += 2) {
      char16_t c;
      std::memcpy(&c, at, 2);
      if (c == 0) break;
      name.push_back(c);
    }
    // The loop above stops either on the terminator, where two bytes still fit, or by running out
    // of entry. Only the second case is true here.
    if (at + 2 > end) {
      r.problem = "the name runs past the entry";
      entries.push_back(r);
      break;
    }
    at += 2;
    r.name = tools::Utf16ToUtf8(name);
    const size_t path_size = sim::DevicePathSize(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(at));
    if (path_size == 0 || at + path_size > end) {
      r.problem = "the device path runs past the entry";
      entries.push_back(r);
      // An entry that does not fit its own size gives no reliable start for the next one, so the
      // walk ends with this record.
      break;
    }
    r.path = tools::DevicePathText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(at));
    at += path_size;
    if (static_cast<size_t>(end - at) >= sizeof(EFI_SIGNATURE_LIST)) {
      EFI_SIGNATURE_LIST list;
      std::memcpy(&list, at, sizeof list);
      r.signature_type = list.SignatureType;
      r.signature_list_size = list.SignatureListSize;
    } else if (at != end) {
      // Only noted: the name and the path were read, and InfoSize still leads to the next entry,
      // so the walk goes on.
      r.problem = std::to_string(end - at) + " bytes after the device path, too few for a signature list";
    }
    entries.push_back(r);
    // The next entry is found from InfoSize and not from where parsing stopped, which skips the
    // contents of the signature list.
    entry = end;
  }
  report_.execution_info = std::move(entries);
}

// The devices step 49 met and what became of the Boot#### options (the watch is the part added
// after the BIOS Guard update's, BuildMachine).
void BootReport::CollectBootDevices(const std::vector<VariableRecord> &before,
                                    const std::vector<VariableRecord> &after,
                                    const sim::BootTimeline &timeline) {
  // The watch is part 0, or part 1 behind a BIOS Guard update. The cast is to a reference, so a
  // changed order in BuildMachine would throw std::bad_cast here.
  auto &watch = dynamic_cast<BootDeviceWatch &>(machine_.Part(input_.scenario.bios_guard ? 1 : 0));
  // The watch saw nothing if the boot did not get as far as the step it waits for, and then the
  // report has no device section.
  if (!watch.Seen()) return;
  const auto options = [](const std::vector<VariableRecord> &set) {
    std::vector<BootVariable> out;
    for (const auto &v : set) {
      const bool boot =
          v.name.size() == 8 && v.name.rfind("Boot", 0) == 0 &&
          std::all_of(v.name.begin() + 4, v.name.end(), [](char c) { return std::isxdigit(c); });
      if (boot && v.guid == EFI_GLOBAL_VARIABLE_GUID) out.push_back({v.name, v.value.data});
    }
    return out;
  };
  std::vector<std::string> changed, same, deleted;
  const auto &journal = platform().Variables().Journal();
  for (size_t i = 0; i < journal.size(); ++i) {
    const sim::BootPhase phase = timeline.PhaseOf(i, &sim::PhaseMark::journal);
    // Deletions of global variables count in whatever phase they happen, while the two other lists
    // take only writes made in step 69. A global variable deleted in that step appears both as
    // deleted and as changed.
    if (journal[i].kind == sim::VariableChangeKind::Deleted && journal[i].guid == EFI_GLOBAL_VARIABLE_GUID)
      deleted.push_back(tools::Utf16ToUtf8(journal[i].name));
    if (phase.kind != sim::BootPhase::kStep || phase.step != 69) continue;
    const std::string name = tools::Utf16ToUtf8(journal[i].name);
    (journal[i].kind == sim::VariableChangeKind::Unchanged ? same : changed).push_back(name);
  }
  report_.boot_devices =
      BuildBootDevicesRecord(platform(), watch, options(before), options(after), changed, same, deleted);
}

BootOutcome BootReport::End() {
  // Goes first because it overwrites the report's notes; a note added earlier would be lost.
  CollectDrivers();
  CollectDeferredImages();
  CollectMeasurements();
  CollectExecutionInfo();
  BootOutcome outcome;
  if (input_.scenario.bios_guard) {
    // The one part bootsim adds (BuildMachine).
    auto &bios_guard = dynamic_cast<BiosGuardPart &>(machine_.Part(0));
    // The flash is measured now, after the boot, so the size and digest include whatever the
    // update wrote. The record is copied into the report only after that.
    bios_guard.Update().Finish(bios_guard.Record());
    outcome.bios_guard_flash = bios_guard.Update().Flash();
    report_.bios_guard = bios_guard.Record();
    if (!report_.bios_guard->handed_over)
      report_.notes.push_back("the BIOS Guard image was not handed over: step " +
                              std::to_string(report_.bios_guard->before_step) + " was not reached");
  }
  if (input_.scenario.fast_boot) {
    // bootsim's parts: the BIOS Guard update when there is one, the boot-device watch, then this.
    auto &watch = dynamic_cast<FastBootWatch &>(machine_.Part(input_.scenario.bios_guard ? 2 : 1));
    report_.fast_boot = watch.Collect(machine_, machine_.Record().timeline);
  }
  const sim::BootRecord &record = machine_.Record();
  if (!record.all_started)
    report_.notes.push_back("a driver did not load or start; the BDS phase was not entered");
  // Collect moves the report into the outcome, so every note and section has to be in place before
  // this call.
  Collect(outcome);
  outcome.boot_ran = record.all_started && record.bds_found;
  return outcome;
}

void BootReport::Collect(BootOutcome &outcome) {
  const sim::BootRecord &record = machine_.Record();
  const EFI_SYSTEM_TABLE *st = platform().SystemTable();
  if (st->FirmwareVendor != nullptr) {
    std::u16string vendor;
    // Reads at most 1024 characters, in case the driver-supplied string has no terminator.
    for (size_t i = 0; i < 1024 && st->FirmwareVendor[i] != 0; ++i) vendor.push_back(st->FirmwareVendor[i]);
    report_.firmware_vendor = tools::Utf16ToUtf8(vendor);
  }
  report_.firmware_revision = st->FirmwareRevision;

  // One progress call stands for one step. After 50 calls, step 50 is listed with call 50 and step
  // 51 with 0, meaning it was not reached.
  for (int i = 1; i <= kBootStepCount; ++i)
    report_.steps.push_back(
        {i, std::string(BootStepName(i)), i <= record.progress_calls ? i : 0, BootStepImplemented(i)});
  if (record.progress_calls > kBootStepCount)
    report_.notes.push_back(std::to_string(record.progress_calls) + " progress calls for a table of " +
                            std::to_string(kBootStepCount) + " steps");

  // Records from the drivers' start on; what the platform set up before is scenario, not boot.
  const sim::BootTimeline &timeline = record.timeline;
  // The first mark holds the length each log had when it was set. If it says 120 protocol records,
  // the report starts at index 120. The timeline must therefore have at least one mark.
  const size_t first_protocol = timeline.Marks().front().protocols;
  const auto &records = platform().Handles().Records();
  for (size_t i = first_protocol; i < records.size(); ++i) {
    const auto &r = records[i];
    ProtocolEvent e;
    e.kind = r.kind == sim::ProtocolRecord::Kind::Installed     ? ProtocolEvent::kInstalled
             : r.kind == sim::ProtocolRecord::Kind::Reinstalled ? ProtocolEvent::kReinstalled
                                                                : ProtocolEvent::kUninstalled;
    e.guid = r.protocol;
    e.handle = "#" + std::to_string(r.handleId);
    e.by = ImageLabel(r.image);
    // PhaseOf needs both the index and the log it belongs to, and the member pointer names that
    // log. Pairing an index with the counter of another log would give a wrong phase.
    e.phase = timeline.PhaseOf(i, &sim::PhaseMark::protocols);
    report_.protocols.push_back(e);
  }
  const auto &codes = platform().StatusCodes().Reports();
  for (size_t i = 0; i < codes.size(); ++i)
    report_.status_codes.push_back({codes[i].type, codes[i].value, codes[i].instance,
                                    timeline.PhaseOf(i, &sim::PhaseMark::status_codes)});
  const auto &resets = platform().Runtime().ResetLog();
  for (size_t i = 0; i < resets.size(); ++i)
    report_.resets.push_back({static_cast<uint32_t>(resets[i].type), resets[i].status,
                              timeline.PhaseOf(i, &sim::PhaseMark::resets)});
  report_.misuse = platform().Misuse().Lines();
  report_.timeline = CollectTimeline(platform(), timeline);
  report_.platform_firmware = CollectPlatformFirmware(machine_);

  std::vector<VariableRecord> start_variables;
  for (const auto &v : machine_.StartVariables()) start_variables.push_back(ToRecord(v));
  // The outcome keeps the variables in the store's own form, while the report works on the
  // converted records below.
  outcome.final_variables = platform().Variables().Variables();
  std::vector<VariableRecord> final_records;
  for (const auto &v : outcome.final_variables) final_records.push_back(ToRecord(v));
  report_.variables = DiffVariables(start_variables, final_records);
  report_.boot_options_before = BootOptionsOf(start_variables);
  report_.boot_options_after = BootOptionsOf(final_records);
  report_.option_order_before = OptionOrderOf(start_variables);
  report_.option_order_after = OptionOrderOf(final_records);
  CollectBootDevices(start_variables, final_records, timeline);
  const auto &images = platform().Images().Records();
  for (size_t i = 0; i < images.size(); ++i) {
    const sim::BootPhase phase = timeline.PhaseOf(i, &sim::PhaseMark::images);
    // Leaves out images loaded outside a step, images without a path, and those already loaded at
    // the first mark.
    if (phase.kind != sim::BootPhase::kStep || images[i].path.empty() || i < timeline.Marks().front().images)
      continue;
    // Stays empty for an image that was loaded but not started, which differs from a start that
    // returned a status.
    std::optional<EFI_STATUS> start;
    if (images[i].started) start = images[i].startStatus;
    report_.step_loads.push_back({phase, PathText(images[i].path), images[i].loadStatus, start});
  }
  // The phase of the last write to each variable, from the store's journal.
  const auto &journal = platform().Variables().Journal();
  for (size_t i = 0; i < journal.size(); ++i) {
    const sim::BootPhase phase = timeline.PhaseOf(i, &sim::PhaseMark::journal);
    // The range check also protects the index below, where step 1 is element 0.
    if (phase.kind != sim::BootPhase::kStep || phase.step < 1 || phase.step > kBootStepCount) continue;
    StepRecord &step = report_.steps[static_cast<size_t>(phase.step - 1)];
    // The conditional selects one of the two counters, and that one is incremented.
    ++(journal[i].kind == sim::VariableChangeKind::Unchanged ? step.writes_unchanged : step.writes_changed);
  }
  // There is no early exit, so a later journal entry replaces the phase of an earlier one.
  // Variables match on GUID and name together, since a name alone may occur under several GUIDs.
  for (auto &change : report_.variables)
    for (size_t i = 0; i < journal.size(); ++i)
      if (journal[i].guid == change.guid && tools::Utf16ToUtf8(journal[i].name) == change.name)
        change.last_written = timeline.PhaseOf(i, &sim::PhaseMark::journal);
  const auto &refused = platform().Variables().Refused();
  for (size_t i = 0; i < refused.size(); ++i) {
    // Deleting a variable that is not there answers Not Found by definition; nothing failed.
    const bool deletion =
        refused[i].size == 0 ||
        (refused[i].attributes & (EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)) == 0;
    if (deletion && refused[i].status == EFI_NOT_FOUND) continue;
    report_.refused_variable_writes.push_back({tools::Utf16ToUtf8(refused[i].name), refused[i].guid,
                                               refused[i].attributes, refused[i].size, refused[i].status,
                                               timeline.PhaseOf(i, &sim::PhaseMark::refused_writes)});
  }
  // Writes into the report, so it has to come before the move below.
  CollectLoaderReport(machine_, report_);
  outcome.report = std::move(report_);
}

}  // namespace

BootOutcome BootMachine(const BootInput &input, sim::Machine &machine) {
  BootReport report(input, machine);
  report.Begin();
  // Installed before the boot so that no security call is missed. The lambda refers to the local
  // report.
  machine.ObserveSecurityCalls([&](const sim::SecurityCall &call) { report.OnSecurityCall(call); });
  machine.Boot();
  BootOutcome outcome = report.End();
  // The machine outlives this function but the report does not, so the observer is removed before
  // returning.
  machine.ObserveSecurityCalls(nullptr);
  return outcome;
}

std::unique_ptr<sim::Machine> BuildMachine(const BootInput &input) {
  sim::MachineInputs spec = sim::ReadMachineInputs(
      input.scenario, {input.drivers_dir, input.real_binaries, input.binaries_dir,
                       std::filesystem::path(input.scenario_path).parent_path().string()});
  // Set before the specification is moved into the machine, which builds its starting state from
  // it.
  spec.imported_variables = input.imported_variables;
  auto machine = std::make_unique<sim::Machine>(std::move(spec));
  if (input.scenario.bios_guard) {
    // Refers to the machine's own copy of the scenario and not to the input, because the part is
    // built again on every reset and the reference must last as long as the machine.
    const sim::Scenario &scenario = machine->Inputs().scenario;
    machine->AddPart(
        [&scenario](sim::Platform &platform) { return std::make_unique<BiosGuardPart>(platform, scenario); });
  }
  // Always added, and always between the two optional parts. The order of the AddPart calls fixes
  // the positions that End and CollectBootDevices use: update, watch, fast boot.
  machine->AddPart([](sim::Platform &platform) { return std::make_unique<BootDeviceWatch>(platform); });
  if (input.scenario.fast_boot) {
    const sim::Scenario &scenario = machine->Inputs().scenario;
    machine->AddPart(
        [&scenario](sim::Platform &platform) { return std::make_unique<FastBootWatch>(platform, scenario); });
  }
  return machine;
}

BootOutcome RunBoot(const BootInput &input) {
  try {
    // The machine is destroyed on return, so the outcome has to own everything it carries.
    const std::unique_ptr<sim::Machine> machine = BuildMachine(input);
    return BootMachine(input, *machine);
  } catch (const sim::MachineError &e) {
    // The machine's message names the item; a status the platform gave is added as the report
    // writes statuses.
    throw BootSetupError(e.status() ? std::string(e.what()) + ": " + StatusText(*e.status()) : e.what());
  }
}

}  // namespace bootsim
