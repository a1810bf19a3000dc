#include "platform_sim/machine/machine.h"

#include <algorithm>

#include "firmware_support/uefi/dxe_services.h"
#include "firmware_support/uefi/protocols/bds_arch.h"
#include "firmware_support/uefi/protocols/dxe_signals.h"
#include "firmware_support/uefi/protocols/security.h"
#include "platform_sim/cpu/cpu_sim.h"
#include "platform_sim/devices/firmware_volume.h"
#include "platform_sim/devices/media_devices.h"
#include "platform_sim/devices/pci.h"
#include "platform_sim/devices/rom_layout.h"
#include "platform_sim/dxe/hob_builder.h"
#include "platform_sim/machine/driver_modules.h"
#include "platform_sim/machine/machine_parts.h"
#include "platform_sim/measured_boot/firmware_path_text.h"
#include "platform_sim/measured_boot/measured_boot.h"
#include "platform_sim/pe/pe_image_format.h"
#include "platform_sim/platform.h"
#include "platform_sim/signature/signature_service.h"
#include "platform_sim/trap/image_guard.h"
#include "platform_sim/variables/runtime_services.h"
#include "platform_sim/variables/text.h"
#include "platform_sim/variables/variable_store.h"

namespace sim {

namespace {

// The volume the drivers are dispatched from; the ROM layout marks its area trusted, as a
// platform's DXE volume is.
constexpr EFI_GUID kDxeVolumeName =
    FW_GUID(0x5C60F367, 0xA505, 0x419A, 0x85, 0x9E, 0x2A, 0x4F, 0xF6, 0xCA, 0x6F, 0xE5);
constexpr UINT64 kDxeVolumeLength = 0x10000;
// Where the volume lies: the top 64 KiB below 1 MiB, where a PC's boot flash shows in its address
// space (the legacy BIOS area, reserved in the simulated memory map). The flash's place below
// 4 GiB cannot be mapped under AddressSanitizer, whose shadow takes the memory above 2 GiB.
constexpr UINT64 kDxeVolumeAddress = 0xF0000;

void EFIAPI IgnoreNotify(EFI_EVENT, void *) {}

}  // namespace

Machine::Machine(MachineInputs inputs)
    : inputs_(std::move(inputs)), dxe_volume_memory_(kDxeVolumeAddress, kDxeVolumeLength) {
  Build();
}

Machine::~Machine() = default;

void Machine::Reset() {
  built_.reset();
  Build();
}

sim::Platform &Machine::Platform() {
  return *built_->platform;
}

const DevicePathBytes &Machine::FirmwareVolumePath() const {
  return built_->dxe_volume->DevicePath();
}

FirmwareVolume &Machine::DxeVolume() {
  return *built_->dxe_volume;
}

DevicePathBytes Machine::DriverFilePath(size_t driver) const {
  return built_->dxe_volume->FilePath(FindDriverModule(inputs_.scenario.drivers[driver])->file);
}

PciFunction &Machine::PciFunctionAt(size_t index) {
  return *built_->pci_functions.at(index);
}

const std::vector<BuiltMedium> &Machine::Media() const {
  return built_->media;
}

const std::vector<Variable> &Machine::StartVariables() const {
  return built_->start_variables;
}

MeasuredBoot *Machine::MeasuredBootServices() {
  return built_->measured_boot.get();
}

SignatureService &Machine::Signatures() {
  return *built_->signature_service;
}

const ConsoleSplitter &Machine::Console() const {
  if (built_->models != nullptr)
    if (const ConsoleSplitter *models = built_->models->Splitter()) return *models;
  return *built_->console;
}

const BootRecord &Machine::Record() const {
  return built_->record;
}

void Machine::AddPart(MachinePartBuilder builder) {
  built_->parts.push_back(builder(*built_->platform));
  part_builders_.push_back(std::move(builder));
}

MachinePart &Machine::Part(size_t index) {
  return *built_->parts.at(index);
}

void Machine::ObserveSecurityCalls(SecurityObserver observer) {
  security_observer_ = std::move(observer);
  built_->platform->Images().Security().SetObserver(security_observer_);
}

std::string Machine::OriginOf(const EFI_DEVICE_PATH_PROTOCOL *path) const {
  if (path == nullptr) return "none";
  const DevicePathBytes nodes = PathNodes(path);
  if (nodes.empty()) return "malformed path";
  const Built::Origin *best = nullptr;
  for (const auto &o : built_->origins)
    if (o.prefix.size() <= nodes.size() && std::equal(o.prefix.begin(), o.prefix.end(), nodes.begin()) &&
        (best == nullptr || o.prefix.size() > best->prefix.size()))
      best = &o;
  return best == nullptr ? "unknown" : best->text;
}

// --- Building.

void Machine::Build() {
  built_ = std::make_unique<Built>();
  try {
    Built &b = *built_;
    b.platform = std::make_unique<sim::Platform>();
    b.platform->Images().Security().SetObserver(security_observer_);
    // A DXE core's consoles exist from the start; a scenario's platform section that names
    // console devices brings its own splitter with them.
    if (!inputs_.scenario.platform.HasConsoles()) {
      b.console = std::make_unique<ConsoleSplitter>(*b.platform);
      if (const EFI_STATUS s = b.console->Attach(); EFI_ERROR(s))
        throw MachineError("the console splitter could not be attached", s);
    }
    // The real drivers, the test applications on a scenario's disks, the loaders on its disk
    // images and ESP directories and the drivers the dispatcher finds late are PE/COFF images.
    bool pe_images = false;
    for (const auto &d : inputs_.drivers) pe_images = pe_images || d.pe_image;
    for (const auto &d : inputs_.scenario.disks)
      pe_images = pe_images || !d.files.empty() || d.kind != ScenarioDisk::Kind::kFileList;
    pe_images = pe_images || !inputs_.pending_drivers.empty();
    pe_images = pe_images || inputs_.scenario.device_models.built_in_shell.has_value();
    if (pe_images) AddPeImageFormat(*b.platform);
    BuildVariables();
    BuildPci();
    BuildDisks();
    BuildDevices();
    BuildFirmwareVolume();
    BuildHobs();
    b.platform->PublishStatusCodeProtocol();
    InstallPlatformProtocols();
    BuildPlatformModels();
    BuildFastBoot();
    for (const auto &builder : part_builders_) b.parts.push_back(builder(*b.platform));
    if (!dxe_volume_memory_.AtItsPlace())
      b.record.notes.push_back(
          "the DXE volume could not be placed at its address in this process; the address "
          "shown is the host's");
  } catch (...) {
    built_.reset();
    throw;
  }
}

void Machine::BuildVariables() {
  Built &b = *built_;
  auto &store = b.platform->Variables();
  const auto &variables = inputs_.scenario.variables;
  for (size_t i = 0; i < variables.size(); ++i) {
    const auto &v = variables[i];
    const EFI_STATUS s =
        store.Load({*Utf8ToUtf16(v.name), v.guid, v.attributes, inputs_.variable_data.at(i)});
    if (EFI_ERROR(s))
      throw MachineError("variables[" + std::to_string(i) + "] " + v.name + ": the variable store refused it",
                         s);
  }
  for (const auto &v : inputs_.imported_variables) {
    const EFI_STATUS s = store.Load(v);
    if (EFI_ERROR(s))
      throw MachineError("--vars: " + Utf16ToUtf8(v.name).value_or("?") + "-" + FormatGuidLower(v.guid) +
                             ": the variable store refused it",
                         s);
  }
  b.start_variables = store.Variables();
}

void Machine::BuildPci() {
  Built &b = *built_;
  const auto &sc = inputs_.scenario;
  b.pci = std::make_unique<PciBus>(b.platform->BootServices());
  std::vector<PciRootBridge *> roots;
  for (const auto &rb : sc.root_bridges) roots.push_back(&b.pci->AddRootBridge(rb.uid, rb.bus, rb.segment));
  for (const auto &f : sc.pci_functions) {
    PciFunctionSpec model;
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
    PciFunction *added = nullptr;
    if (f.parent_bridge < 0) {
      auto &root = *roots[f.root_bridge];
      added = f.is_bridge ? &b.pci->AddBridge(root, f.device, f.function, f.secondary_bus, model)
                          : &b.pci->AddFunction(root, f.device, f.function, model);
    } else {
      auto &bridge = *b.pci_functions[static_cast<size_t>(f.parent_bridge)];
      added = f.is_bridge ? &b.pci->AddBridge(bridge, f.device, f.function, f.secondary_bus, model)
                          : &b.pci->AddFunction(bridge, f.device, f.function, model);
    }
    b.pci_functions.push_back(added);
  }
  if (sc.fast_boot && sc.fast_boot->pci_bus_driver) b.pci->DeferFunctionsToEnumeration();
  const EFI_STATUS s = b.pci->Publish();
  if (EFI_ERROR(s)) throw MachineError("devices: the PCI handles could not be installed", s);
  for (auto *root : roots) b.AddOrigin(root->DevicePath(), "PCI root bridge");
  for (auto *f : b.pci_functions) b.AddOrigin(f->DevicePath(), "PCI device");
  b.platform->Cpu().AttachPciBus(*b.pci);
}

// Every driver of the scenario becomes a file of the DXE volume: the real binary's bytes, or
// the descriptor of its host module.
void Machine::BuildFirmwareVolume() {
  Built &b = *built_;
  FirmwareVolumeSpec volume;
  volume.name = kDxeVolumeName;
  volume.length = kDxeVolumeLength;
  volume.memory = dxe_volume_memory_.Data();
  b.dxe_volume = std::make_unique<FirmwareVolume>(*b.platform, volume);
  for (size_t i = 0; i < inputs_.drivers.size(); ++i) {
    MachineDriver &driver = inputs_.drivers[i];
    // Registered anew on each platform, in the same order, so the descriptor stays the same.
    if (driver.native_entry != nullptr)
      driver.image = b.platform
                         ->RegisterNativeImage(inputs_.scenario.drivers[i], driver.native_entry,
                                               kSubsystemBootServiceDriver, driver.hii_package_list)
                         .buffer;
    b.dxe_volume->AddImageFile(FindDriverModule(inputs_.scenario.drivers[i])->file, driver.image);
  }
  AddPendingDriverFiles();
  AddBuiltInShellFile();
  const EFI_STATUS s = b.dxe_volume->Publish();
  if (EFI_ERROR(s)) throw MachineError("the DXE firmware volume could not be installed", s);
  b.AddOrigin(AsDevicePath(b.dxe_volume->DevicePath()), "trusted firmware volume");
}

void Machine::BuildHobs() {
  Built &b = *built_;
  const auto &hobs = inputs_.scenario.hobs;
  // The platform's ROM layout: the DXE volume's area, trusted. It travels in a GUID HOB, or
  // without a HOB list as the configuration table the image security driver also looks for.
  const std::vector<RomAreaSpec> areas = {{kDxeVolumeName, b.dxe_volume->Base(),
                                           static_cast<UINT32>(b.dxe_volume->Length()),
                                           kRomAreaTrustedAttribute}};
  if (!hobs.present) {
    b.rom_layout_table = BuildRomLayoutBlock(areas);
    EFI_STATUS s = b.platform->InstallConfigurationTable(kRomLayoutGuid, b.rom_layout_table.data());
    if (EFI_ERROR(s)) throw MachineError("the ROM layout table could not be published", s);
    // No HOB list: the DXE services table is still there, as a DXE core always publishes it.
    s = b.platform->InstallConfigurationTable(EFI_DXE_SERVICES_TABLE_GUID, b.platform->DxeServicesTable());
    if (EFI_ERROR(s)) throw MachineError("the DXE services table could not be published", s);
    return;
  }
  b.platform->Hobs().SetBootMode(hobs.boot_mode);
  // A scenario's own HOBs come first, so a ROM layout of its own is the one found.
  for (const auto &g : hobs.guid_hobs) b.platform->Hobs().AddGuidHob(g.guid, g.data);
  b.platform->Hobs().AddGuidHob(kRomLayoutGuid, RomLayoutHobData(areas));
  const EFI_STATUS s = b.platform->PublishHobList();
  if (EFI_ERROR(s)) throw MachineError("hobs: the HOB list could not be published", s);
}

void Machine::InstallPlatformProtocols() {
  Built &b = *built_;
  const auto &p = inputs_.scenario.protocols;
  // The cryptography Secure Boot needs is the platform's, present on every machine.
  b.signature_service = std::make_unique<SignatureService>(*b.platform);
  if (const EFI_STATUS s = b.signature_service->Install(); EFI_ERROR(s))
    throw MachineError("the signature service could not be installed", s);
  if (p.step_progress) {
    b.step_progress = {{StepProgressInstance::Thunk}, this};
    b.InstallOnNewHandle(StepProgressProtocolGuid, &b.step_progress, "step_progress");
  }
  if (p.platform_info) {
    b.platform_info = p.platform_info_data;
    b.InstallOnNewHandle(PlatformInfoProtocolGuid, b.platform_info.data(), "platform_info");
  }
  if (p.boot_perf_stamp && p.boot_perf_stamp_before_step == 0)
    b.InstallOnNewHandle(BootPerfStampProtocolGuid, &b.boot_perf_stamp, "boot_perf_stamp");
}

// --- The boot.

void Machine::OnStepProgress() {
  Built &b = *built_;
  ++b.record.progress_calls;
  b.record.timeline.Enter(BootPhase::Step(b.record.progress_calls), *b.platform);
  const auto &p = inputs_.scenario.protocols;
  if (p.boot_perf_stamp && p.boot_perf_stamp_before_step == b.record.progress_calls)
    b.InstallOnNewHandle(BootPerfStampProtocolGuid, &b.boot_perf_stamp, "boot_perf_stamp");
  b.models->BeforeStep(b.record.progress_calls);
  for (const auto &part : b.parts) part->BeforeStep(b.record.progress_calls);
}

void Machine::Boot() {
  BootRecord &record = built_->record;
  // A reset or a halt ends the boot as it would end a real one; what happened until then is
  // recorded.
  try {
    DispatchDrivers();
    if (record.all_started) InstallMeasuredBoot();
    if (record.all_started) LoadDispatchFiles();
    if (record.all_started) RunBdsEntry();
    if (record.all_started && record.bds_found) LoadAfterBdsFiles();
  } catch (const BootEnded &e) {
    record.end = e.record();
    record.notes.push_back(std::string("the boot ended: ") + e.what());
  } catch (const PlatformReset &) {
    record.notes.push_back("the boot ended with a platform reset");
  } catch (const CpuHalted &) {
    record.notes.push_back("the boot ended: the processor was halted");
  } catch (const CpuFault &e) {
    record.notes.push_back(std::string("the boot ended with a processor fault: ") + e.what());
  } catch (const ImageFault &e) {
    record.notes.push_back(std::string("the boot ended with a fault in an image: ") + e.what());
  }
}

void Machine::DispatchDrivers() {
  Built &b = *built_;
  b.record.timeline.Enter({BootPhase::kDriverEntry, 0}, *b.platform);
  auto *bs = b.platform->BootServices();
  for (size_t i = 0; i < inputs_.drivers.size(); ++i) {
    DevicePathBytes path = DriverFilePath(i);
    auto &image = inputs_.drivers[i].image;
    b.record.drivers.emplace_back();
    DriverDispatch &run = b.record.drivers.back();
    EFI_HANDLE handle = nullptr;
    run.load_status = bs->LoadImage(FALSE, b.platform->CoreImageHandle(), AsDevicePath(path), image.data(),
                                    image.size(), &handle);
    if (EFI_ERROR(run.load_status)) {
      b.record.all_started = false;
      continue;
    }
    run.image = handle;
    run.start_status = bs->StartImage(handle, nullptr, nullptr);
    if (EFI_ERROR(*run.start_status)) b.record.all_started = false;
    void *interface = nullptr;
    if (b.platform->Handles().LocateProtocol(&EFI_SECURITY2_ARCH_PROTOCOL_GUID, nullptr, &interface) ==
            EFI_SUCCESS &&
        interface != nullptr)
      b.record.security_present = true;
  }
}

// As a platform's TCG driver dispatched after the scenario's drivers would: the image security
// driver finds the services on its first measurement after that. Earlier, they would see the
// host modules' descriptors, which are not PE/COFF images and are refused by the measurement.
void Machine::InstallMeasuredBoot() {
  Built &b = *built_;
  const auto &p = inputs_.scenario.protocols;
  if (!p.measured_boot || b.measured_boot) return;
  b.measured_boot = std::make_unique<MeasuredBoot>(*b.platform);
  EFI_STATUS s = b.measured_boot->InstallImageMeasurement();
  if (!EFI_ERROR(s)) s = b.measured_boot->InstallPcd({{kPcdTokenMeasureGptDisk, p.measure_gpt_disk}});
  if (!EFI_ERROR(s)) s = b.measured_boot->InstallDevicePathToText(FirmwareDevicePathText);
  if (!EFI_ERROR(s) && p.tcg) s = b.measured_boot->InstallTcg();
  if (EFI_ERROR(s)) throw MachineError("protocols.measured_boot: could not be installed", s);
}

namespace {

// What another driver might do during dispatch, or the boot manager for a boot option after
// it (boot policy TRUE): load an image from a disk and start it.
void LoadFiles(sim::Platform &platform, std::vector<DevicePathBytes> &paths, BOOLEAN boot_policy,
               std::vector<FileLoad> &records) {
  auto *bs = platform.BootServices();
  for (auto &path : paths) {
    FileLoad load{path, EFI_SUCCESS, std::nullopt};
    EFI_HANDLE handle = nullptr;
    load.load_status =
        bs->LoadImage(boot_policy, platform.CoreImageHandle(), AsDevicePath(path), nullptr, 0, &handle);
    if (!EFI_ERROR(load.load_status)) {
      load.start_status = bs->StartImage(handle, nullptr, nullptr);
    } else if (load.load_status == EFI_SECURITY_VIOLATION && handle != nullptr) {
      // A refused image still gets a handle, for the caller to unload.
      bs->UnloadImage(handle);
    }
    records.push_back(load);
  }
}

}  // namespace

void Machine::LoadDispatchFiles() {
  LoadFiles(*built_->platform, built_->dispatch_files, FALSE, built_->record.dispatch_loads);
}

void Machine::LoadAfterBdsFiles() {
  LoadFiles(*built_->platform, built_->after_bds_files, TRUE, built_->record.after_bds_loads);
}

void Machine::RunBdsEntry() {
  Built &b = *built_;
  EFI_BDS_ARCH_PROTOCOL *bds = nullptr;
  if (EFI_ERROR(b.platform->BootServices()->LocateProtocol(&EFI_BDS_ARCH_PROTOCOL_GUID, nullptr,
                                                           reinterpret_cast<void **>(&bds))) ||
      bds == nullptr)
    return;
  b.record.bds_found = true;
  b.record.timeline.Enter({BootPhase::kBdsEntry, 0}, *b.platform);
  // A real image's privileged instructions are emulated, and its faults reported, only inside
  // a guarded call.
  RunImageCode([&] { bds->Entry(bds); });
  b.record.timeline.Enter({BootPhase::kAfterBds, 0}, *b.platform);
}

// Given only when no one gave it before (a boot manager step, an earlier call): each signal
// registers the verifier again.
bool Machine::SignalVariablesReady() {
  Built &b = *built_;
  for (const auto &r : b.platform->Handles().Records())
    if (r.kind == ProtocolRecord::Kind::Installed && r.protocol == VariablesReadySignalProtocolGuid)
      return false;
  auto *bs = b.platform->BootServices();
  EFI_HANDLE handle = nullptr;
  const EFI_STATUS s =
      bs->InstallProtocolInterface(&handle, &VariablesReadySignalProtocolGuid, EFI_NATIVE_INTERFACE, nullptr);
  if (EFI_ERROR(s)) throw MachineError("variables ready could not be signalled", s);
  bs->UninstallProtocolInterface(handle, &VariablesReadySignalProtocolGuid, nullptr);
  return true;
}

// Given only when no one signalled the group before (a boot manager step, an earlier call).
bool Machine::SignalEndOfDxe() {
  if (built_->platform->Events().GroupSignalled(EFI_END_OF_DXE_EVENT_GROUP_GUID)) return false;
  auto *bs = built_->platform->BootServices();
  EFI_EVENT event = nullptr;
  const EFI_STATUS s = bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, IgnoreNotify, nullptr,
                                         &EFI_END_OF_DXE_EVENT_GROUP_GUID, &event);
  if (EFI_ERROR(s)) throw MachineError("end of DXE could not be signalled", s);
  bs->SignalEvent(event);
  bs->CloseEvent(event);
  return true;
}

}  // namespace sim
