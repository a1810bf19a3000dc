#include "tools/bootsim/boot_run.h"

#include <cstdio>
#include <filesystem>
#include <map>

// The layouts and GUIDs of the platform protocols the boot manager calls or watches.
#include "boot_manager/core/boot_manager_protocols.h"
#include "firmware_support/uefi/dxe_services.h"
#include "firmware_support/uefi/hob.h"
#include "firmware_support/uefi/protocols/bds_arch.h"
#include "platform_sim/cpu/cpu_sim.h"
#include "platform_sim/devices/pci.h"
#include "platform_sim/dxe/hob_builder.h"
#include "platform_sim/dxe/status_code.h"
#include "platform_sim/platform.h"
#include "platform_sim/variables/runtime_services.h"
#include "platform_sim/variables/variable_store.h"
#include "tools/bootsim/guid_text.h"
#include "tools/bootsim/report_format.h"
#include "tools/bootsim/step_names.h"

namespace bootsim {

namespace {

namespace fs = std::filesystem;

// The host modules the drivers are built as, and the entry symbol each exports.
struct DriverModule {
  const char *name;
  const char *entry;
};
constexpr DriverModule kDriverModules[] = {
    {"BootManagerDxe", "BootManagerEntryPoint"},
    {"ImageSecurityDxe", "ImageSecurityEntryPoint"},
};

// Where each kind of record stood when a phase began, so every record can be given the phase
// it happened in.
struct PhaseMark {
  Phase phase;
  size_t protocols, status_codes, journal, resets;
};

class BootRun;

// The platform's step-progress protocol: its only member is called before every step. The
// protocol is the first member, so `This` leads back to the run.
struct StepProgressInstance {
  StepProgressProtocol protocol;
  BootRun *run;
};

class BootRun {
 public:
  explicit BootRun(const BootInput &input) : input_(input) {}

  BootOutcome Run();
  void OnStep();

 private:
  void LoadVariables();
  void BuildHobs();
  void BuildPci();
  void InstallPlatformProtocols();
  void InstallOnNewHandle(const EFI_GUID &guid, void *interface, const std::string &what);
  void RunDrivers();
  void RunBdsEntry();
  void EnterPhase(Phase phase);
  Phase PhaseOf(size_t index, size_t PhaseMark::*field) const;
  void Collect(BootOutcome &outcome);
  [[noreturn]] void SetupFailed(const std::string &what, EFI_STATUS status) const {
    throw BootSetupError(what + ": " + StatusText(status));
  }

  const BootInput &input_;
  sim::Platform platform_;
  std::unique_ptr<sim::PciBus> pci_;  // after the platform: its handles go first
  StepProgressInstance step_progress_{};
  std::vector<uint8_t> platform_info_;
  UINT8 boot_perf_stamp_ = 0;  // the stamp protocol has no members the boot manager calls
  Report report_;
  std::vector<PhaseMark> marks_;
  std::vector<VariableRecord> start_variables_;
  bool all_started_ = true;
};

void EFIAPI StepProgressThunk(StepProgressProtocol *This) {
  reinterpret_cast<StepProgressInstance *>(This)->run->OnStep();
}

VariableRecord ToRecord(const sim::Variable &v) {
  return {Utf16ToUtf8(v.name), v.guid, {v.attributes, v.data}};
}

void BootRun::LoadVariables() {
  auto &store = platform_.Variables();
  for (size_t i = 0; i < input_.scenario.variables.size(); ++i) {
    const auto &v = input_.scenario.variables[i];
    const EFI_STATUS s = store.Load({*Utf8ToUtf16(v.name), v.guid, v.attributes, v.data});
    if (EFI_ERROR(s))
      SetupFailed("variables[" + std::to_string(i) + "] " + v.name + ": the variable store refused it", s);
  }
  for (const auto &v : input_.imported_variables) {
    const EFI_STATUS s = store.Load(v);
    if (EFI_ERROR(s))
      SetupFailed("--vars: " + Utf16ToUtf8(v.name) + "-" + FormatGuidLower(v.guid) +
                      ": the variable store refused it",
                  s);
  }
  for (const auto &v : store.Variables()) start_variables_.push_back(ToRecord(v));
  report_.platform.start_variables = start_variables_.size();
}

void BootRun::BuildHobs() {
  const auto &hobs = input_.scenario.hobs;
  if (!hobs.present) {
    // No HOB list: the DXE services table is still there, as a DXE core always publishes it.
    const EFI_STATUS s =
        platform_.InstallConfigurationTable(EFI_DXE_SERVICES_TABLE_GUID, platform_.DxeServicesTable());
    if (EFI_ERROR(s)) SetupFailed("the DXE services table could not be published", s);
    return;
  }
  platform_.Hobs().SetBootMode(hobs.boot_mode);
  for (const auto &g : hobs.guid_hobs) platform_.Hobs().AddGuidHob(g.guid, g.data);
  const EFI_STATUS s = platform_.PublishHobList();
  if (EFI_ERROR(s)) SetupFailed("hobs: the HOB list could not be published", s);
}

void BootRun::BuildPci() {
  const auto &sc = input_.scenario;
  pci_ = std::make_unique<sim::PciBus>(platform_.BootServices());
  std::vector<sim::PciRootBridge *> roots;
  for (const auto &rb : sc.root_bridges) roots.push_back(&pci_->AddRootBridge(rb.uid, rb.bus, rb.segment));
  std::vector<sim::PciFunction *> functions;
  for (const auto &f : sc.pci_functions) {
    sim::PciFunctionSpec model;
    model.vendor_id = f.vendor_id;
    model.device_id = f.device_id;
    model.base_class = f.class_code;
    model.sub_class = f.subclass;
    model.prog_if = f.prog_if;
    model.embedded_rom = (f.attributes & EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM) != 0;
    model.attributes = f.attributes & ~EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM;
    model.supported_attributes = f.supported_attributes & ~EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM;
    // Function 0 of a device with more functions says so in its header type.
    for (const auto &other : sc.pci_functions)
      if (f.function == 0 && other.function != 0 && other.bus == f.bus && other.device == f.device &&
          sc.root_bridges[other.root_bridge].segment == sc.root_bridges[f.root_bridge].segment)
        model.multi_function = true;
    sim::PciFunction *added = nullptr;
    if (f.parent_bridge < 0) {
      auto &root = *roots[f.root_bridge];
      added = f.is_bridge ? &pci_->AddBridge(root, f.device, f.function, f.secondary_bus, model)
                          : &pci_->AddFunction(root, f.device, f.function, model);
    } else {
      auto &bridge = *functions[static_cast<size_t>(f.parent_bridge)];
      added = f.is_bridge ? &pci_->AddBridge(bridge, f.device, f.function, f.secondary_bus, model)
                          : &pci_->AddFunction(bridge, f.device, f.function, model);
    }
    functions.push_back(added);
  }
  const EFI_STATUS s = pci_->Publish();
  if (EFI_ERROR(s)) SetupFailed("devices: the PCI handles could not be installed", s);
  platform_.Cpu().AttachPciBus(*pci_);
}

void BootRun::InstallOnNewHandle(const EFI_GUID &guid, void *interface, const std::string &what) {
  EFI_HANDLE handle = nullptr;
  const EFI_STATUS s =
      platform_.Handles().InstallProtocolInterface(&handle, &guid, EFI_NATIVE_INTERFACE, interface);
  if (EFI_ERROR(s)) SetupFailed("protocols." + what + ": could not be installed", s);
}

void BootRun::InstallPlatformProtocols() {
  const auto &p = input_.scenario.protocols;
  if (p.step_progress) {
    step_progress_ = {{StepProgressThunk}, this};
    InstallOnNewHandle(StepProgressProtocolGuid, &step_progress_, "step_progress");
  }
  if (p.platform_info) {
    platform_info_ = p.platform_info_data;
    InstallOnNewHandle(PlatformInfoProtocolGuid, platform_info_.data(), "platform_info");
  }
  if (p.boot_perf_stamp && p.boot_perf_stamp_before_step == 0)
    InstallOnNewHandle(BootPerfStampProtocolGuid, &boot_perf_stamp_, "boot_perf_stamp");
}

void BootRun::OnStep() {
  ++report_.progress_calls;
  EnterPhase(Phase::Step(report_.progress_calls));
  const auto &p = input_.scenario.protocols;
  if (p.boot_perf_stamp && p.boot_perf_stamp_before_step == report_.progress_calls)
    InstallOnNewHandle(BootPerfStampProtocolGuid, &boot_perf_stamp_, "boot_perf_stamp");
}

void BootRun::EnterPhase(Phase phase) {
  marks_.push_back({phase, platform_.Handles().Records().size(), platform_.StatusCodes().Reports().size(),
                    platform_.Variables().Journal().size(), platform_.Runtime().ResetLog().size()});
}

Phase BootRun::PhaseOf(size_t index, size_t PhaseMark::*field) const {
  Phase phase;
  for (const auto &m : marks_)
    if (m.*field <= index) phase = m.phase;
  return phase;
}

void BootRun::RunDrivers() {
  auto *bs = platform_.BootServices();
  for (size_t i = 0; i < input_.scenario.drivers.size(); ++i) {
    const std::string &name = input_.scenario.drivers[i];
    const std::string where = "drivers[" + std::to_string(i) + "] " + name;
    const DriverModule *module = nullptr;
    for (const auto &m : kDriverModules)
      if (name == m.name) module = &m;
    if (module == nullptr) throw BootSetupError(where + ": not a driver this tool can load");
    const fs::path path = fs::path(input_.drivers_dir) / (name + ".so");
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
      throw BootSetupError(where + ": no host module at " + path.string() +
                           " (build it, or give --drivers DIR)");
    DriverRun run{name, path.string(), EFI_SUCCESS, std::nullopt};
    std::vector<UINT8> image =
        sim::MakeHostImage(sim::kSubsystemBootServiceDriver, path.string(), module->entry);
    EFI_HANDLE handle = nullptr;
    report_.drivers.push_back(run);
    report_.drivers.back().load_status =
        bs->LoadImage(FALSE, platform_.CoreImageHandle(), nullptr, image.data(), image.size(), &handle);
    if (EFI_ERROR(report_.drivers.back().load_status)) {
      all_started_ = false;
      continue;
    }
    report_.drivers.back().start_status = bs->StartImage(handle, nullptr, nullptr);
    if (EFI_ERROR(*report_.drivers.back().start_status)) all_started_ = false;
  }
}

void BootRun::RunBdsEntry() {
  EFI_BDS_ARCH_PROTOCOL *bds = nullptr;
  if (EFI_ERROR(platform_.BootServices()->LocateProtocol(&EFI_BDS_ARCH_PROTOCOL_GUID, nullptr,
                                                         reinterpret_cast<void **>(&bds))) ||
      bds == nullptr)
    return;
  report_.bds_found = true;
  EnterPhase({Phase::kBdsEntry, 0});
  bds->Entry(bds);
  EnterPhase({Phase::kAfterBds, 0});
}

// UEFI device path text of a PCI function: its root bridge, then each bridge on the way.
std::string PciPathText(const Scenario &sc, const ScenarioPciFunction &f) {
  std::string nodes;
  for (const ScenarioPciFunction *at = &f; at != nullptr;
       at = at->parent_bridge < 0 ? nullptr : &sc.pci_functions[static_cast<size_t>(at->parent_bridge)]) {
    char node[32];
    std::snprintf(node, sizeof node, "/Pci(0x%X,0x%X)", at->device, at->function);
    nodes = node + nodes;
  }
  char root[32];
  std::snprintf(root, sizeof root, "PciRoot(0x%X)", sc.root_bridges[f.root_bridge].uid);
  return root + nodes;
}

PlatformSummary Summarize(const Scenario &sc) {
  PlatformSummary p;
  p.hob_list = sc.hobs.present;
  p.boot_mode = sc.hobs.boot_mode;
  for (const auto &rb : sc.root_bridges) {
    char root[32];
    std::snprintf(root, sizeof root, "PciRoot(0x%X)", rb.uid);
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
  return p;
}

BootOutcome BootRun::Run() {
  report_.scenario_path = input_.scenario_path;
  report_.scenario_name = input_.scenario.name;
  report_.scenario_description = input_.scenario.description;
  report_.platform = Summarize(input_.scenario);
  report_.platform.imported_variables = input_.imported_variables.size();
  report_.step_progress_present = input_.scenario.protocols.step_progress;
  LoadVariables();
  BuildHobs();
  BuildPci();
  platform_.PublishStatusCodeProtocol();
  InstallPlatformProtocols();
  EnterPhase({Phase::kDriverEntry, 0});
  // A reset or a halt ends the boot as it would end a real one; what happened until then is
  // reported.
  try {
    RunDrivers();
    if (all_started_) RunBdsEntry();
  } catch (const sim::PlatformReset &) {
    report_.notes.push_back("the boot ended with a platform reset");
  } catch (const sim::CpuHalted &) {
    report_.notes.push_back("the boot ended: the processor was halted");
  } catch (const sim::CpuFault &e) {
    report_.notes.push_back(std::string("the boot ended with a processor fault: ") + e.what());
  }
  BootOutcome outcome;
  Collect(outcome);
  outcome.boot_ran = all_started_ && report_.bds_found;
  if (!all_started_) report_.notes.push_back("a driver did not load or start; the BDS phase was not entered");
  return outcome;
}

void BootRun::Collect(BootOutcome &outcome) {
  const EFI_SYSTEM_TABLE *st = platform_.SystemTable();
  if (st->FirmwareVendor != nullptr) {
    std::u16string vendor;
    for (size_t i = 0; i < 1024 && st->FirmwareVendor[i] != 0; ++i) vendor.push_back(st->FirmwareVendor[i]);
    report_.firmware_vendor = Utf16ToUtf8(vendor);
  }
  report_.firmware_revision = st->FirmwareRevision;

  for (int i = 1; i <= kBootStepCount; ++i)
    report_.steps.push_back({i, std::string(BootStepName(i)), i <= report_.progress_calls ? i : 0});
  if (report_.progress_calls > kBootStepCount)
    report_.notes.push_back(std::to_string(report_.progress_calls) + " progress calls for a table of " +
                            std::to_string(kBootStepCount) + " steps");

  // Records from the drivers' start on; what the platform set up before is scenario, not boot.
  const size_t first_protocol = marks_.front().protocols;
  const auto &records = platform_.Handles().Records();
  for (size_t i = first_protocol; i < records.size(); ++i) {
    const auto &r = records[i];
    ProtocolEvent e;
    e.kind = r.kind == sim::ProtocolRecord::Kind::Installed     ? ProtocolEvent::kInstalled
             : r.kind == sim::ProtocolRecord::Kind::Reinstalled ? ProtocolEvent::kReinstalled
                                                                : ProtocolEvent::kUninstalled;
    e.guid = r.protocol;
    e.handle = "#" + std::to_string(r.handleId);
    if (r.image != nullptr && r.image != platform_.CoreImageHandle())
      e.by = platform_.Images().ImageName(r.image);
    e.phase = PhaseOf(i, &PhaseMark::protocols);
    report_.protocols.push_back(e);
  }
  const auto &codes = platform_.StatusCodes().Reports();
  for (size_t i = 0; i < codes.size(); ++i)
    report_.status_codes.push_back(
        {codes[i].type, codes[i].value, codes[i].instance, PhaseOf(i, &PhaseMark::status_codes)});
  const auto &resets = platform_.Runtime().ResetLog();
  for (size_t i = 0; i < resets.size(); ++i)
    report_.resets.push_back(
        {static_cast<uint32_t>(resets[i].type), resets[i].status, PhaseOf(i, &PhaseMark::resets)});
  report_.misuse = platform_.Misuse().Lines();

  outcome.final_variables = platform_.Variables().Variables();
  std::vector<VariableRecord> final_records;
  for (const auto &v : outcome.final_variables) final_records.push_back(ToRecord(v));
  report_.variables = DiffVariables(start_variables_, final_records);
  // The phase of the last write to each variable, from the store's journal.
  const auto &journal = platform_.Variables().Journal();
  for (auto &change : report_.variables)
    for (size_t i = 0; i < journal.size(); ++i)
      if (journal[i].guid == change.guid && Utf16ToUtf8(journal[i].name) == change.name)
        change.last_written = PhaseOf(i, &PhaseMark::journal);
  outcome.report = std::move(report_);
}

}  // namespace

BootOutcome RunBoot(const BootInput &input) {
  BootRun run(input);
  return run.Run();
}

}  // namespace bootsim
