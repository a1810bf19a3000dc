#include "tools/bootsim/boot_run.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

// The layouts and GUIDs of the platform protocols the boot manager calls or watches.
#include "boot_manager/core/boot_manager_protocols.h"
#include "firmware_support/uefi/dxe_services.h"
#include "firmware_support/uefi/hob.h"
#include "firmware_support/uefi/protocols/bds_arch.h"
#include "firmware_support/uefi/protocols/security.h"
#include "image_security/policy_protocols.h"
#include "image_security/signature_list.h"
#include "platform_sim/cpu/cpu_sim.h"
#include "platform_sim/devices/firmware_volume.h"
#include "platform_sim/devices/media_devices.h"
#include "platform_sim/devices/pci.h"
#include "platform_sim/devices/rom_layout.h"
#include "platform_sim/dxe/hob_builder.h"
#include "platform_sim/dxe/status_code.h"
#include "platform_sim/measured_boot/firmware_path_text.h"
#include "platform_sim/measured_boot/measured_boot.h"
#include "platform_sim/pe/pe_image_format.h"
#include "platform_sim/platform.h"
#include "platform_sim/signature/signature_service.h"
#include "platform_sim/trap/image_guard.h"
#include "platform_sim/variables/runtime_services.h"
#include "platform_sim/variables/variable_store.h"
#include "tools/bootsim/bios_guard_update.h"
#include "tools/bootsim/guid_text.h"
#include "tools/bootsim/report_format.h"
#include "tools/bootsim/step_names.h"
#include "tools/common/device_path_text.h"

namespace bootsim {

namespace {

namespace fs = std::filesystem;

// The drivers this tool can dispatch: the entry symbol each host module exports, and the name
// of its file in the DXE firmware volume.
struct DriverModule {
  const char *name;
  const char *entry;
  EFI_GUID file;
};
constexpr DriverModule kDriverModules[] = {
    {"BootManagerDxe", "BootManagerEntryPoint",
     FW_GUID(0x3B1D8E52, 0x6A0F, 0x4C7D, 0x9E, 0x21, 0x5F, 0x0A, 0x7C, 0x44, 0xB1, 0x90)},
    {"ImageSecurityDxe", "ImageSecurityEntryPoint",
     FW_GUID(0x7E2C4A91, 0x0D5B, 0x4F38, 0xA6, 0x1E, 0x92, 0xC3, 0x08, 0x5D, 0x7A, 0x11)},
};

// The volume the drivers are dispatched from; the ROM layout marks its area trusted, as a
// platform's DXE volume is.
constexpr EFI_GUID kDxeVolumeName =
    FW_GUID(0x5C60F367, 0xA505, 0x419A, 0x85, 0x9E, 0x2A, 0x4F, 0xF6, 0xCA, 0x6F, 0xE5);
constexpr UINT64 kDxeVolumeLength = 0x10000;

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
  void OnSecurityCall(const sim::SecurityCall &call);

 private:
  void LoadVariables();
  void BuildHobs();
  void BuildPci();
  void InstallPlatformProtocols();
  void InstallMeasuredBoot();
  void InstallOnNewHandle(const EFI_GUID &guid, void *interface, const std::string &what);
  void BuildFirmwareVolume();
  void BuildDisks();
  Bytes SignatureListData(const ScenarioSignatureList &list, const std::string &where) const;
  void LoadFiles(std::vector<sim::DevicePathBytes> &paths, BOOLEAN boot_policy,
                 std::vector<DispatchLoad> &records);
  void SignalHandOff();
  void CollectMeasurements();
  void CollectExecutionInfo();
  void AddOrigin(const EFI_DEVICE_PATH_PROTOCOL *path, std::string text);
  std::string OriginOf(const EFI_DEVICE_PATH_PROTOCOL *path) const;
  std::string ImageLabel(EFI_HANDLE image);
  void ObserveSecurity();
  void CollectDeferredImages();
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
  std::unique_ptr<BiosGuardUpdate> bios_guard_;
  std::unique_ptr<sim::FirmwareVolume> dxe_volume_;
  std::unique_ptr<sim::MediaDevices> media_;
  std::vector<sim::PciFunction *> pci_functions_;
  std::unique_ptr<sim::SignatureService> signature_service_;
  std::unique_ptr<sim::MeasuredBoot> measured_boot_;
  std::vector<sim::DevicePathBytes> dispatch_files_;   // files loaded while the drivers are dispatched
  std::vector<sim::DevicePathBytes> after_bds_files_;  // files loaded once the BDS entry returned
  std::vector<std::vector<UINT8>> driver_images_;      // the file of each scenario driver
  std::vector<std::string> driver_files_;
  std::map<EFI_HANDLE, std::string> driver_names_;  // image handle -> scenario driver name
  // Known places a device path can start with, and what the platform holds there.
  struct Origin {
    sim::DevicePathBytes prefix;  // without its end node
    std::string text;
  };
  std::vector<Origin> origins_;
  StepProgressInstance step_progress_{};
  std::vector<uint8_t> platform_info_;
  std::vector<UINT8> rom_layout_table_;
  UINT8 boot_perf_stamp_ = 0;  // the stamp protocol has no members the boot manager calls
  Report report_;
  std::vector<PhaseMark> marks_;
  std::vector<VariableRecord> start_variables_;
  bool all_started_ = true;
};

void EFIAPI StepProgressThunk(StepProgressProtocol *This) {
  reinterpret_cast<StepProgressInstance *>(This)->run->OnStep();
}

// The nodes of a whole path without its end node (empty for a malformed path).
sim::DevicePathBytes Nodes(const EFI_DEVICE_PATH_PROTOCOL *path) {
  sim::DevicePathBytes bytes = sim::CopyDevicePath(path);
  if (bytes.size() >= 4) bytes.resize(bytes.size() - 4);
  return bytes;
}

std::vector<UINT8> ReadFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<UINT8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

VariableRecord ToRecord(const sim::Variable &v) {
  return {Utf16ToUtf8(v.name), v.guid, {v.attributes, v.data}};
}

void BootRun::LoadVariables() {
  auto &store = platform_.Variables();
  for (size_t i = 0; i < input_.scenario.variables.size(); ++i) {
    const auto &v = input_.scenario.variables[i];
    const std::string where = "variables[" + std::to_string(i) + "] " + v.name;
    const Bytes data = v.signature_list ? SignatureListData(*v.signature_list, where) : v.data;
    const EFI_STATUS s = store.Load({*Utf8ToUtf16(v.name), v.guid, v.attributes, data});
    if (EFI_ERROR(s)) SetupFailed(where + ": the variable store refused it", s);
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

// One EFI_SIGNATURE_LIST: its header (no signature header), then one entry per certificate or
// digest, each its owner followed by the data.
Bytes BootRun::SignatureListData(const ScenarioSignatureList &list, const std::string &where) const {
  std::vector<Bytes> entries;
  EFI_GUID type = EFI_CERT_SHA256_GUID;
  if (list.kind == ScenarioSignatureList::kX509) {
    type = EFI_CERT_X509_GUID;
    const fs::path file = fs::path(input_.binaries_dir) / list.certificate;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
      throw BootSetupError(where + ": no certificate at " + file.string() +
                           " (run make build-efi, or give --binaries DIR)");
    entries.push_back(ReadFile(file));
    if (entries.back().empty()) throw BootSetupError(where + ": " + file.string() + " is empty");
  } else {
    entries = list.digests;
  }
  const size_t signature_size = sizeof(EFI_GUID) + entries.front().size();
  Bytes out;
  auto append = [&](const void *data, size_t size) {
    const UINT8 *bytes = static_cast<const UINT8 *>(data);
    out.insert(out.end(), bytes, bytes + size);
  };
  append(&type, sizeof type);
  AppendLe(out, sizeof(EFI_SIGNATURE_LIST) + entries.size() * signature_size, 4);
  AppendLe(out, 0, 4);
  AppendLe(out, signature_size, 4);
  for (const auto &e : entries) {
    append(&list.owner, sizeof list.owner);
    append(e.data(), e.size());
  }
  return out;
}

void BootRun::BuildHobs() {
  const auto &hobs = input_.scenario.hobs;
  // The platform's ROM layout: the DXE volume's area, trusted. It travels in a GUID HOB, or
  // without a HOB list as the configuration table the image security driver also looks for.
  const std::vector<sim::RomAreaSpec> areas = {{kDxeVolumeName, dxe_volume_->Base(),
                                                static_cast<UINT32>(dxe_volume_->Length()),
                                                sim::kRomAreaTrustedAttribute}};
  if (!hobs.present) {
    rom_layout_table_ = sim::BuildRomLayoutBlock(areas);
    EFI_STATUS s = platform_.InstallConfigurationTable(sim::kRomLayoutGuid, rom_layout_table_.data());
    if (EFI_ERROR(s)) SetupFailed("the ROM layout table could not be published", s);
    // No HOB list: the DXE services table is still there, as a DXE core always publishes it.
    s = platform_.InstallConfigurationTable(EFI_DXE_SERVICES_TABLE_GUID, platform_.DxeServicesTable());
    if (EFI_ERROR(s)) SetupFailed("the DXE services table could not be published", s);
    return;
  }
  platform_.Hobs().SetBootMode(hobs.boot_mode);
  // A scenario's own HOBs come first, so a ROM layout of its own is the one found.
  for (const auto &g : hobs.guid_hobs) platform_.Hobs().AddGuidHob(g.guid, g.data);
  platform_.Hobs().AddGuidHob(sim::kRomLayoutGuid, sim::RomLayoutHobData(areas));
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
  for (size_t i = 0; i < roots.size(); ++i) AddOrigin(roots[i]->DevicePath(), "PCI root bridge");
  for (auto *f : functions) AddOrigin(f->DevicePath(), "PCI device");
  pci_functions_ = functions;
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
  // The cryptography Secure Boot needs is the platform's, present on every machine.
  signature_service_ = std::make_unique<sim::SignatureService>(platform_);
  if (const EFI_STATUS s = signature_service_->Install(); EFI_ERROR(s))
    SetupFailed("the signature service could not be installed", s);
  report_.platform.signature_service = true;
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

// As a platform's TCG driver dispatched after the scenario's drivers would: the image security
// driver finds the services on its first measurement after that. Earlier, they would see the
// host modules' descriptors, which are not PE/COFF images and are refused by the measurement.
void BootRun::InstallMeasuredBoot() {
  const auto &p = input_.scenario.protocols;
  if (!p.measured_boot) return;
  measured_boot_ = std::make_unique<sim::MeasuredBoot>(platform_);
  EFI_STATUS s = measured_boot_->InstallImageMeasurement();
  if (!EFI_ERROR(s)) s = measured_boot_->InstallPcd({{kPcdTokenMeasureGptDisk, p.measure_gpt_disk}});
  if (!EFI_ERROR(s)) s = measured_boot_->InstallDevicePathToText(sim::FirmwareDevicePathText);
  if (!EFI_ERROR(s) && p.tcg) s = measured_boot_->InstallTcg();
  if (EFI_ERROR(s)) SetupFailed("protocols.measured_boot: could not be installed", s);
}

void BootRun::OnStep() {
  ++report_.progress_calls;
  EnterPhase(Phase::Step(report_.progress_calls));
  const auto &p = input_.scenario.protocols;
  if (p.boot_perf_stamp && p.boot_perf_stamp_before_step == report_.progress_calls)
    InstallOnNewHandle(BootPerfStampProtocolGuid, &boot_perf_stamp_, "boot_perf_stamp");
  if (bios_guard_ && report_.bios_guard->before_step == report_.progress_calls)
    bios_guard_->HandOver(*report_.bios_guard);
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

const DriverModule *FindDriver(const std::string &name) {
  for (const auto &m : kDriverModules)
    if (name == m.name) return &m;
  return nullptr;
}

// Every driver of the scenario becomes a file of the DXE volume: the real binary's bytes, or
// the descriptor of its host module.
void BootRun::BuildFirmwareVolume() {
  dxe_volume_ = std::make_unique<sim::FirmwareVolume>(
      platform_,
      sim::FirmwareVolumeSpec{kDxeVolumeName, kDxeVolumeLength, sim::FvPathKind::MemoryMapped, {}, nullptr});
  for (size_t i = 0; i < input_.scenario.drivers.size(); ++i) {
    const std::string &name = input_.scenario.drivers[i];
    const std::string where = "drivers[" + std::to_string(i) + "] " + name;
    const DriverModule *module = FindDriver(name);
    if (module == nullptr) throw BootSetupError(where + ": not a driver this tool can load");
    std::error_code ec;
    std::vector<UINT8> image;
    fs::path path;
    if (input_.real_binaries) {
      path = fs::path(input_.binaries_dir) / (name + ".efi");
      if (!fs::is_regular_file(path, ec))
        throw BootSetupError(where + ": no binary at " + path.string() +
                             " (run make build-efi, or give --binaries DIR)");
      image = ReadFile(path);
      if (image.empty()) throw BootSetupError(where + ": " + path.string() + " cannot be read or is empty");
    } else {
      path = fs::path(input_.drivers_dir) / (name + ".so");
      if (!fs::is_regular_file(path, ec))
        throw BootSetupError(where + ": no host module at " + path.string() +
                             " (build it, or give --drivers DIR)");
      image = sim::MakeHostImage(sim::kSubsystemBootServiceDriver, path.string(), module->entry);
    }
    dxe_volume_->AddImageFile(module->file, image);
    driver_images_.push_back(std::move(image));
    driver_files_.push_back(path.string());
  }
  const EFI_STATUS s = dxe_volume_->Publish();
  if (EFI_ERROR(s)) SetupFailed("the DXE firmware volume could not be installed", s);
  AddOrigin(sim::AsDevicePath(dxe_volume_->DevicePath()), "trusted firmware volume");
  report_.platform.firmware_volume = tools::DevicePathText(sim::AsDevicePath(dxe_volume_->DevicePath()));
}

// Disks behind their PCI functions, and their files: test applications of the build.
void BootRun::BuildDisks() {
  media_ = std::make_unique<sim::MediaDevices>(platform_);
  const auto &sc = input_.scenario;
  for (size_t i = 0; i < sc.disks.size(); ++i) {
    const auto &d = sc.disks[i];
    sim::DevicePathBuilder disk;
    disk.Append(sim::CopyDevicePath(pci_functions_[d.pci_function]->DevicePath()));
    if (d.usb) {
      disk.Usb(d.port, 0);
    } else {
      disk.Sata(d.port, 0xFFFF, 0);
    }
    if (d.partition != 0) {
      // The whole disk has block I/O of its own beside its partition's, as a partition driver
      // leaves it; its partition table is found through it.
      const sim::DevicePathBytes whole = disk.Build();
      if (media_->AddBlockDevice(whole, d.removable) == nullptr)
        throw BootSetupError("devices: disk " + d.name + " could not be installed");
      UINT8 signature[16] = {};
      signature[0] = static_cast<UINT8>(i + 1);  // one GPT disk signature per scenario disk
      signature[15] = static_cast<UINT8>(d.partition);
      disk.HardDrive(d.partition, 2048, 0x100000, signature);
    }
    const sim::DevicePathBytes path = disk.Build();
    if (media_->AddBlockDevice(path, d.removable) == nullptr)
      throw BootSetupError("devices: disk " + d.name + " could not be installed");
    AddOrigin(sim::AsDevicePath(path), d.removable ? "removable media" : "fixed media");
    PlatformSummary::Medium medium{d.name, tools::DevicePathText(sim::AsDevicePath(path)), d.removable, {}};
    for (const auto &f : d.files) {
      const fs::path file = fs::path(input_.binaries_dir) / "test_apps" / (f.image + ".efi");
      std::error_code ec;
      if (!fs::is_regular_file(file, ec))
        throw BootSetupError("devices: disk " + d.name + ": no test application at " + file.string() +
                             " (run make build-efi, or give --binaries DIR)");
      std::u16string name(f.path.begin(), f.path.end());
      const sim::DevicePathBytes file_path = sim::DevicePathBuilder().Append(path).FilePath(name).Build();
      platform_.AddFile(file_path, ReadFile(file));
      medium.files.push_back(tools::DevicePathText(sim::AsDevicePath(file_path)));
      if (f.load_during_dispatch) dispatch_files_.push_back(file_path);
      if (f.load_after_bds) after_bds_files_.push_back(file_path);
    }
    report_.platform.media.push_back(medium);
  }
}

// What another driver might do during dispatch, or the boot manager for a boot option after
// it (boot policy TRUE): load an image from a disk and start it.
void BootRun::LoadFiles(std::vector<sim::DevicePathBytes> &paths, BOOLEAN boot_policy,
                        std::vector<DispatchLoad> &records) {
  auto *bs = platform_.BootServices();
  for (auto &path : paths) {
    DispatchLoad load{tools::DevicePathText(sim::AsDevicePath(path)), EFI_SUCCESS, std::nullopt};
    EFI_HANDLE handle = nullptr;
    load.load_status =
        bs->LoadImage(boot_policy, platform_.CoreImageHandle(), sim::AsDevicePath(path), nullptr, 0, &handle);
    if (!EFI_ERROR(load.load_status)) {
      load.start_status = bs->StartImage(handle, nullptr, nullptr);
    } else if (load.load_status == EFI_SECURITY_VIOLATION && handle != nullptr) {
      // A refused image still gets a handle, for the caller to unload.
      bs->UnloadImage(handle);
    }
    records.push_back(load);
  }
}

void EFIAPI IgnoreNotify(EFI_EVENT, void *) {}

// The boot manager's variables-ready and end-of-DXE steps are stubs today; the platform gives
// the two signals in their place, as the hand-off would, so that what is loaded next is judged
// by the Secure Boot verifier as after end of DXE. Variables ready is given only when no one
// gave it during the boot (each signal registers the verifier again).
void BootRun::SignalHandOff() {
  auto *bs = platform_.BootServices();
  bool variables_ready = false;
  for (const auto &r : platform_.Handles().Records())
    variables_ready = variables_ready || (r.kind == sim::ProtocolRecord::Kind::Installed &&
                                          r.protocol == VariablesReadySignalProtocolGuid);
  if (!variables_ready) {
    EFI_HANDLE handle = nullptr;
    EFI_STATUS s = bs->InstallProtocolInterface(&handle, &VariablesReadySignalProtocolGuid,
                                                EFI_NATIVE_INTERFACE, nullptr);
    if (EFI_ERROR(s)) SetupFailed("variables ready could not be signalled", s);
    bs->UninstallProtocolInterface(handle, &VariablesReadySignalProtocolGuid, nullptr);
    report_.notes.push_back("variables ready was signalled by the platform after the BDS entry returned");
  }
  EFI_EVENT event = nullptr;
  EFI_STATUS s = bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, IgnoreNotify, nullptr,
                                   &EFI_END_OF_DXE_EVENT_GROUP_GUID, &event);
  if (EFI_ERROR(s)) SetupFailed("end of DXE could not be signalled", s);
  bs->SignalEvent(event);
  bs->CloseEvent(event);
  report_.notes.push_back("end of DXE was signalled by the platform after the BDS entry returned, before " +
                          std::to_string(after_bds_files_.size()) + " file(s) were loaded");
}

void BootRun::AddOrigin(const EFI_DEVICE_PATH_PROTOCOL *path, std::string text) {
  sim::DevicePathBytes prefix = Nodes(path);
  if (!prefix.empty()) origins_.push_back({std::move(prefix), std::move(text)});
}

// What the simulated platform holds where `path` points: the longest known path it starts with.
std::string BootRun::OriginOf(const EFI_DEVICE_PATH_PROTOCOL *path) const {
  if (path == nullptr) return "none";
  const sim::DevicePathBytes nodes = Nodes(path);
  if (nodes.empty()) return "malformed path";
  const Origin *best = nullptr;
  for (const auto &o : origins_)
    if (o.prefix.size() <= nodes.size() && std::equal(o.prefix.begin(), o.prefix.end(), nodes.begin()) &&
        (best == nullptr || o.prefix.size() > best->prefix.size()))
      best = &o;
  return best == nullptr ? "unknown" : best->text;
}

// Scenario drivers by their name; other images by the path they were loaded from.
std::string BootRun::ImageLabel(EFI_HANDLE image) {
  if (image == nullptr || image == platform_.CoreImageHandle()) return "";
  if (auto it = driver_names_.find(image); it != driver_names_.end()) return it->second;
  for (const auto &r : platform_.Images().Records())
    if (r.handle == image && !r.path.empty()) return tools::DevicePathText(sim::AsDevicePath(r.path));
  return platform_.Images().ImageName(image);
}

// Every call the core makes into the security protocols, as the core's observer sees it: the
// request, its arguments and the driver's verdict (the drivers' own code, host module or real
// binary, answers it untouched).
void BootRun::OnSecurityCall(const sim::SecurityCall &call) {
  using Request = sim::SecurityCall::Request;
  AuthenticationEvent e;
  e.kind = call.request == Request::kAuthenticationState ? AuthenticationEvent::kFirmwareVolumeState
           : call.request == Request::kConnect           ? AuthenticationEvent::kConnect
                                                         : AuthenticationEvent::kLoad;
  e.path = tools::DevicePathText(call.path);
  e.origin = OriginOf(call.path);
  if (e.kind == AuthenticationEvent::kFirmwareVolumeState) {
    e.authentication_status = call.authenticationStatus;
  } else {
    e.boot_policy = call.bootPolicy != FALSE;
    e.file_size = call.bufferSize;
  }
  e.by = ImageLabel(platform_.Images().RunningImage());
  e.phase = marks_.empty() ? Phase{} : marks_.back().phase;
  e.status = call.status;
  report_.authentications.push_back(e);
}

// Whether a driver installed the Security2 protocol the core consults.
void BootRun::ObserveSecurity() {
  void *interface = nullptr;
  if (!report_.security_present &&
      platform_.Handles().LocateProtocol(&EFI_SECURITY2_ARCH_PROTOCOL_GUID, nullptr, &interface) ==
          EFI_SUCCESS &&
      interface != nullptr)
    report_.security_present = true;
}

// The deferred image load protocol's list as a consumer reads it, from index 0 until
// EFI_NOT_FOUND.
void BootRun::CollectDeferredImages() {
  void *interface = nullptr;
  if (platform_.Handles().LocateProtocol(&EFI_DEFERRED_IMAGE_LOAD_PROTOCOL_GUID, nullptr, &interface) !=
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
    if (s == EFI_NOT_FOUND) break;
    if (EFI_ERROR(s)) {
      report_.notes.push_back("GetImageInfo(" + std::to_string(index) + ") failed: " + StatusText(s));
      break;
    }
    images.push_back({tools::DevicePathText(path), OriginOf(path), boot_option != FALSE});
  }
  report_.deferred_images = std::move(images);
}

// The measured-boot service's records, both kinds in the order they were asked for.
void BootRun::CollectMeasurements() {
  if (!measured_boot_) return;
  std::vector<std::pair<size_t, MeasurementRecord>> ordered;
  auto text = [](const sim::DevicePathBytes &path) {
    return path.empty() ? std::string() : tools::DevicePathText(sim::AsDevicePath(path));
  };
  for (const auto &m : measured_boot_->PeImages())
    ordered.push_back(
        {m.sequence,
         {MeasurementRecord::kPeImage, text(m.path), m.size, m.linkTimeBase, m.imageType, EFI_SUCCESS}});
  for (const auto &m : measured_boot_->GptDisks())
    ordered.push_back({m.sequence, {MeasurementRecord::kGptDisk, text(m.diskPath), 0, 0, 0, m.result}});
  std::sort(ordered.begin(), ordered.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  report_.measurements.emplace();
  for (auto &[sequence, record] : ordered) report_.measurements->push_back(std::move(record));
}

// The image execution information table: UINTN NumberOfImages, then entries of UINT32 Action,
// UINT32 InfoSize, a NUL-terminated UTF-16 name, a device path and a signature list, each
// entry InfoSize bytes long.
void BootRun::CollectExecutionInfo() {
  const auto *table =
      static_cast<const UINT8 *>(platform_.FindConfigurationTable(EFI_IMAGE_SECURITY_DATABASE_GUID));
  if (table == nullptr) return;
  UINTN count = 0;
  std::memcpy(&count, table, sizeof count);
  constexpr UINTN kMostEntries = 4096;  // a count beyond this is the driver's fault, not a hang
  std::vector<ExecutionInfoRecord> entries;
  const UINT8 *entry = table + sizeof(UINTN);
  for (UINTN i = 0; i < count && i < kMostEntries; ++i) {
    ExecutionInfoRecord r;
    UINT32 header[2];
    std::memcpy(header, entry, sizeof header);
    r.action = header[0];
    const UINT32 info_size = header[1];
    const UINT8 *end = entry + info_size;
    const UINT8 *at = entry + sizeof header;
    std::u16string name;
    for (; at + 2 <= end; at += 2) {
      char16_t c;
      std::memcpy(&c, at, 2);
      if (c == 0) break;
      name.push_back(c);
    }
    if (at + 2 > end) {
      r.problem = "the name runs past the entry";
      entries.push_back(r);
      break;
    }
    at += 2;
    r.name = Utf16ToUtf8(name);
    const size_t path_size = sim::DevicePathSize(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(at));
    if (path_size == 0 || at + path_size > end) {
      r.problem = "the device path runs past the entry";
      entries.push_back(r);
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
      r.problem = std::to_string(end - at) + " bytes after the device path, too few for a signature list";
    }
    entries.push_back(r);
    entry = end;
  }
  report_.execution_info = std::move(entries);
}

void BootRun::RunDrivers() {
  auto *bs = platform_.BootServices();
  for (size_t i = 0; i < input_.scenario.drivers.size(); ++i) {
    const std::string &name = input_.scenario.drivers[i];
    const DriverModule *module = FindDriver(name);
    sim::DevicePathBytes path = dxe_volume_->FilePath(module->file);
    DriverRun run{name,
                  driver_files_[i],
                  input_.real_binaries ? "PE/COFF" : "host module",
                  tools::DevicePathText(sim::AsDevicePath(path)),
                  EFI_SUCCESS,
                  std::nullopt};
    EFI_HANDLE handle = nullptr;
    report_.drivers.push_back(run);
    // As the dispatcher does: from the volume's file, with the file's bytes in hand.
    report_.drivers.back().load_status =
        bs->LoadImage(FALSE, platform_.CoreImageHandle(), sim::AsDevicePath(path), driver_images_[i].data(),
                      driver_images_[i].size(), &handle);
    if (EFI_ERROR(report_.drivers.back().load_status)) {
      all_started_ = false;
      continue;
    }
    driver_names_[handle] = name;
    report_.drivers.back().start_status = bs->StartImage(handle, nullptr, nullptr);
    if (EFI_ERROR(*report_.drivers.back().start_status)) all_started_ = false;
    ObserveSecurity();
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
  // A real image's privileged instructions are emulated, and its faults reported, only inside
  // a guarded call.
  sim::RunImageCode([&] { bds->Entry(bds); });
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
  if (sc.protocols.measured_boot)
    p.protocols.push_back(
        std::string("measured boot after the drivers (ImageMeasurementProtocol, PCD_PROTOCOL, ") +
        (sc.protocols.measure_gpt_disk ? "partition tables on, " : "") + "EFI_DEVICE_PATH_TO_TEXT_PROTOCOL" +
        (sc.protocols.tcg ? ", EFI_TCG_PROTOCOL)" : ")"));
  return p;
}

BootOutcome BootRun::Run() {
  report_.scenario_path = input_.scenario_path;
  report_.scenario_name = input_.scenario.name;
  report_.scenario_description = input_.scenario.description;
  report_.platform = Summarize(input_.scenario);
  report_.platform.imported_variables = input_.imported_variables.size();
  report_.step_progress_present = input_.scenario.protocols.step_progress;
  platform_.Images().Security().SetObserver([this](const sim::SecurityCall &call) { OnSecurityCall(call); });
  // The real drivers, and the test applications on a scenario's disks, are PE/COFF images.
  bool disk_files = false;
  for (const auto &d : input_.scenario.disks) disk_files = disk_files || !d.files.empty();
  if (input_.real_binaries || disk_files) sim::AddPeImageFormat(platform_);
  LoadVariables();
  BuildPci();
  BuildDisks();
  BuildFirmwareVolume();
  BuildHobs();
  platform_.PublishStatusCodeProtocol();
  InstallPlatformProtocols();
  if (input_.scenario.bios_guard) {
    bios_guard_ = std::make_unique<BiosGuardUpdate>(platform_, *input_.scenario.bios_guard,
                                                    input_.scenario.hobs.boot_mode);
    const EFI_STATUS published = bios_guard_->Publish();
    if (EFI_ERROR(published))
      SetupFailed("bios_guard: the platform's protocols could not be installed", published);
    report_.bios_guard = BiosGuardRecord{};
    report_.bios_guard->before_step = input_.scenario.bios_guard->before_step;
  }
  EnterPhase({Phase::kDriverEntry, 0});
  // A reset or a halt ends the boot as it would end a real one; what happened until then is
  // reported.
  try {
    RunDrivers();
    if (all_started_) InstallMeasuredBoot();
    if (all_started_) LoadFiles(dispatch_files_, FALSE, report_.dispatch_loads);
    if (all_started_) RunBdsEntry();
    if (all_started_ && report_.bds_found && !after_bds_files_.empty()) {
      SignalHandOff();
      LoadFiles(after_bds_files_, TRUE, report_.after_bds_loads);
    }
  } catch (const sim::PlatformReset &) {
    report_.notes.push_back("the boot ended with a platform reset");
  } catch (const sim::CpuHalted &) {
    report_.notes.push_back("the boot ended: the processor was halted");
  } catch (const sim::CpuFault &e) {
    report_.notes.push_back(std::string("the boot ended with a processor fault: ") + e.what());
  } catch (const sim::ImageFault &e) {
    report_.notes.push_back(std::string("the boot ended with a fault in an image: ") + e.what());
  }
  CollectDeferredImages();
  CollectMeasurements();
  CollectExecutionInfo();
  BootOutcome outcome;
  if (bios_guard_) {
    bios_guard_->Finish(*report_.bios_guard);
    outcome.bios_guard_flash = bios_guard_->Flash();
    if (!report_.bios_guard->handed_over)
      report_.notes.push_back("the BIOS Guard image was not handed over: step " +
                              std::to_string(report_.bios_guard->before_step) + " was not reached");
  }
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
    report_.steps.push_back(
        {i, std::string(BootStepName(i)), i <= report_.progress_calls ? i : 0, BootStepImplemented(i)});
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
    e.by = ImageLabel(r.image);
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
  report_.boot_options_before = BootOptionsOf(start_variables_);
  report_.boot_options_after = BootOptionsOf(final_records);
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
