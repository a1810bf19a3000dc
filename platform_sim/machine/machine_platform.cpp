// The scenario's platform section, built: each model answers as the UEFI and PI documents say,
// and what it did is kept for the report.
#include "platform_sim/machine/machine_platform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "firmware_support/uefi/dxe_services.h"
#include "firmware_support/uefi/protocols/block_io.h"
#include "firmware_support/uefi/protocols/boot_flow.h"
#include "firmware_support/uefi/protocols/graphics_output.h"
#include "firmware_support/uefi/protocols/image_load_policy.h"
#include "platform_sim/console/console_devices.h"
#include "platform_sim/console/console_splitter.h"
#include "platform_sim/cpu/cpu_sim.h"
#include "platform_sim/devices/child_device_driver.h"
#include "platform_sim/devices/controller_device_driver.h"
#include "platform_sim/dxe/dxe_services.h"
#include "platform_sim/dxe/gcd_memory_map.h"
#include "platform_sim/machine/machine_parts.h"
#include "platform_sim/variables/text.h"
#include "platform_sim/variables/variable_store.h"

namespace sim {

namespace {

// Turns the parsed platform section into installed protocols, handles and variables.
// Machine::BuildPlatformModels loads the option variables first and then constructs
// PlatformModels, whose constructor builds and installs the device models one group after another.
// From then on the object is driven through callbacks: BeforeStep applies the blocked paths, the
// dispatch hook enters DispatchPending, and the boot engine protocol reaches the instance through
// g_boot_engine_owner. The callbacks append their statuses to member vectors that the accessors
// hand out. The installed protocols are raw pointers into Models, so that object has to stay in
// place while the platform uses them.
constexpr UINT32 kNvBsRt =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

DevicePathBytes AcpiAdr(UINT32 adr) {
  return DevicePathBuilder().Node(ACPI_DEVICE_PATH, ACPI_ADR_DP, &adr, sizeof adr).Build();
}
DevicePathBytes Pnp(UINT32 product) {
  return DevicePathBuilder().Acpi(EISA_PNP_ID(product), 0).Build();
}

// A floppy drive with no diskette in it: the block I/O of a removable medium that is absent.
struct FloppyDrive {
  // The protocol points at the media member beside it, so a copied or moved FloppyDrive would
  // still refer to the old object's media. It lives inside the heap-allocated Models and stays
  // put.
  EFI_BLOCK_IO_PROTOCOL protocol;
  EFI_BLOCK_IO_MEDIA media;

  static EFI_STATUS EFIAPI Reset(EFI_BLOCK_IO_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }
  static EFI_STATUS EFIAPI Read(EFI_BLOCK_IO_PROTOCOL *, UINT32, EFI_LBA, UINTN, void *) {
    return EFI_NO_MEDIA;
  }
  static EFI_STATUS EFIAPI Write(EFI_BLOCK_IO_PROTOCOL *, UINT32, EFI_LBA, UINTN, void *) {
    return EFI_NO_MEDIA;
  }
  static EFI_STATUS EFIAPI Flush(EFI_BLOCK_IO_PROTOCOL *) { return EFI_NO_MEDIA; }

  FloppyDrive() {
    // Zeroing first leaves MediaPresent FALSE, which is how a caller learns that the drive is
    // empty although a block size of 512 is reported.
    media = {};
    media.RemovableMedia = TRUE;
    media.BlockSize = 512;
    protocol = {0x00010000, &media, Reset, Read, Write, Flush};
  }
};

// The one machine whose boot engine is installed; Run takes no This.
PlatformModels *g_boot_engine_owner = nullptr;

// Packs an EFI_LOAD_OPTION: 4 bytes of attributes, 2 of path length, the NUL-terminated UTF-16
// description, the path, then the optional data. With description "A" and a 24-byte path, the path
// starts at 4 + 2 + 4 = 10 and ends at 34. BootFromBootOrder takes the same layout apart.
Bytes LoadOption(const ScenarioLoadOption &o, const DevicePathBytes &file) {
  Bytes out;
  AppendLe(out, o.attributes, 4);
  AppendLe(out, file.size(), 2);
  // Text that is not valid UTF-8 becomes an empty description; the terminator below is still
  // written, so the path stays findable.
  const std::u16string description = Utf8ToUtf16(o.description).value_or(u"");
  for (char16_t c : description) AppendLe(out, c, 2);
  AppendLe(out, 0, 2);
  out.insert(out.end(), file.begin(), file.end());
  out.insert(out.end(), o.optional_data.begin(), o.optional_data.end());
  return out;
}

// Emits one variable per option and then the matching Order variable. Without an explicit order,
// the order is that of the scenario's list.
void AddOptions(const char *prefix, const std::vector<ScenarioLoadOption> &options,
                const std::optional<std::vector<uint16_t>> &order, const std::vector<BuiltMedium> &media,
                std::vector<Variable> &out) {
  Bytes order_bytes;
  for (const auto &o : options) {
    char name[16];
    std::snprintf(name, sizeof name, "%s%04X", prefix, o.number);
    // The file's path comes from the built media, so the media must already exist; a disk or file
    // index out of range throws from at().
    out.push_back({*Utf8ToUtf16(name), EFI_GLOBAL_VARIABLE_GUID, kNvBsRt,
                   LoadOption(o, media.at(o.disk).files.at(o.file))});
    AppendLe(order_bytes, o.number, 2);
  }
  // A given order replaces the collected one completely, so an option left out of it still gets
  // its variable but is not listed.
  if (order) {
    order_bytes.clear();
    for (uint16_t n : *order) AppendLe(order_bytes, n, 2);
  }
  // With no options, or with an order given as an empty list, no Order variable is created at all.
  if (!order_bytes.empty())
    out.push_back(
        {*Utf8ToUtf16(std::string(prefix) + "Order"), EFI_GLOBAL_VARIABLE_GUID, kNvBsRt, order_bytes});
}

}  // namespace

// The index is added to the first GUID field, so index 0 gives 7D3E5A10-... and index 2 gives
// 7D3E5A12-.... AddPendingDriverFiles and DispatchPending both derive the name here, which keeps
// the file in the volume and the path it is loaded under in agreement.
EFI_GUID PendingDriverFile(size_t index) {
  return FW_GUID(0x7D3E5A10 + static_cast<UINT32>(index), 0x2B4C, 0x4F61, 0x9E, 0x8A, 0x1C, 0x5D, 0x3B, 0x70,
                 0x42, 0x96);
}

std::vector<Variable> LoadOptionVariables(const ScenarioPlatform &platform,
                                          const std::vector<BuiltMedium> &media) {
  std::vector<Variable> out;
  AddOptions("Driver", platform.driver_options, platform.driver_order, media, out);
  AddOptions("SysPrep", platform.sysprep_options, platform.sysprep_order, media, out);
  return out;
}

// Owns the models whose protocol pointers are handed to the platform. The vectors hold unique_ptrs
// because a growing vector moves its elements, and the pointers already given out must stay valid.
struct PlatformModels::Models {
  std::unique_ptr<ConsoleSplitter> splitter;
  std::vector<std::unique_ptr<GraphicsOutputDevice>> graphics;
  std::vector<std::unique_ptr<TextOutputDevice>> text_outputs;
  std::vector<std::unique_ptr<TextInputDevice>> text_inputs;
  std::unique_ptr<ChildDeviceDriver> display_driver, keyboard_driver, isa_driver;
  std::unique_ptr<ControllerDeviceDriver> ps2_driver;
  FloppyDrive floppy;
  BootEngineProtocol boot_engine{};
};

// Keeps a reference to the inputs, which must outlive this object because DispatchPending reads
// them later. The media are not kept, so whatever is needed from them is copied here.
PlatformModels::PlatformModels(Platform &platform, const MachineInputs &inputs,
                               const std::vector<PciFunction *> &pci, const std::vector<BuiltMedium> &media,
                               FirmwareVolume &volume)
    : platform_(platform), inputs_(inputs), volume_(volume), models_(std::make_unique<Models>()) {
  for (const auto &b : inputs.scenario.platform.blocked_files)
    blocked_paths_.push_back(media.at(b.disk).files.at(b.file));
  const ScenarioPlatform &sp = inputs.scenario.platform;
  Models &m = *models_;
  // EFI_ERROR looks at the high bit, so a warning status counts as installed.
  auto check = [](EFI_STATUS s, const std::string &what) {
    if (EFI_ERROR(s)) throw MachineError("platform." + what + ": could not be installed", s);
  };
  if (sp.processor_signature) platform.Cpu().SetProcessorSignature(*sp.processor_signature);
  for (const auto &r : sp.reserved_memory)
    check(platform.Gcd().AddMemorySpace(EfiGcdMemoryTypeReserved, r.base, r.length, r.capabilities),
          "reserved_memory");

  // The splitter is attached before the drivers below install the consoles it is there for.
  if (sp.HasConsoles()) {
    m.splitter = std::make_unique<ConsoleSplitter>(platform);
    check(m.splitter->Attach(), "consoles");
  }
  if (!sp.displays.empty()) {
    m.display_driver = std::make_unique<ChildDeviceDriver>(platform, "display");
    for (const auto &d : sp.displays) {
      m.graphics.push_back(std::make_unique<GraphicsOutputDevice>());
      m.text_outputs.push_back(std::make_unique<TextOutputDevice>());
      // Graphics and text output go on one child handle, whose path is the PCI function's path
      // followed by an ACPI _ADR node. Install runs once, after the children for all displays have
      // been added.
      m.display_driver->AddChild(
          CopyDevicePath(pci.at(d.pci_function)->DevicePath()), AcpiAdr(1),
          {{&EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, m.graphics.back()->Protocol()},
           {&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, m.text_outputs.back()->Protocol()}});
    }
    check(m.display_driver->Install(), "displays");
  }
  if (sp.lpc) {
    // The LPC keyboard takes two drivers. The ISA bus driver creates a child that carries just a
    // path, and the PS/2 driver then adds text input to the device with that path. Both must use
    // the bridge path plus Pnp(0x0303), or the second driver would have no matching device.
    const DevicePathBytes bridge = CopyDevicePath(pci.at(sp.lpc->pci_function)->DevicePath());
    m.isa_driver = std::make_unique<ChildDeviceDriver>(platform, "isa");
    if (sp.lpc->ps2_keyboard) m.isa_driver->AddChild(bridge, Pnp(0x0303));
    if (sp.lpc->floppy == ScenarioLpc::Floppy::kController) m.isa_driver->AddChild(bridge, Pnp(0x0604));
    // Controller and drive share the same PNP node; what tells them apart is the block I/O
    // protocol that the drive adds.
    if (sp.lpc->floppy == ScenarioLpc::Floppy::kDrive)
      m.isa_driver->AddChild(bridge, Pnp(0x0604), {{&EFI_BLOCK_IO_PROTOCOL_GUID, &m.floppy.protocol}});
    check(m.isa_driver->Install(), "lpc");
    if (sp.lpc->ps2_keyboard) {
      m.text_inputs.push_back(std::make_unique<TextInputDevice>(platform));
      m.ps2_driver = std::make_unique<ControllerDeviceDriver>(platform, "ps2 keyboard");
      m.ps2_driver->AddDevice(AppendDevicePath(bridge, Pnp(0x0303)),
                              {{&EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, m.text_inputs.back()->Protocol()}});
      check(m.ps2_driver->Install(), "lpc.ps2_keyboard");
    }
  }
  if (!sp.keyboards.empty()) {
    m.keyboard_driver = std::make_unique<ChildDeviceDriver>(platform, "usb keyboard");
    for (const auto &k : sp.keyboards) {
      m.text_inputs.push_back(std::make_unique<TextInputDevice>(platform));
      m.keyboard_driver->AddChild(CopyDevicePath(pci.at(k.pci_function)->DevicePath()),
                                  DevicePathBuilder().Usb(k.usb_port, 0).Build(),
                                  {{&EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, m.text_inputs.back()->Protocol()}});
    }
    check(m.keyboard_driver->Install(), "keyboards");
  }
  // Scripted keys go to the first text input: the PS/2 keyboard if there is one, since it is added
  // earlier, otherwise the first USB keyboard. front() requires a keyboard whenever keys are
  // given.
  for (const auto &key : sp.keys) m.text_inputs.front()->QueueKey({key.scan, key.unicode});

  if (sp.boot_engine) {
    m.boot_engine.Run = RunBootEngine;
    // Set before the protocol is installed, so that Run finds its owner from the moment a caller
    // can locate it.
    g_boot_engine_owner = this;
    // A null handle makes InstallProtocolInterface create a new one.
    EFI_HANDLE handle = nullptr;
    check(platform.Handles().InstallProtocolInterface(&handle, &BootEngineProtocolGuid, EFI_NATIVE_INTERFACE,
                                                      &m.boot_engine),
          "boot_engine");
  }
  // The hook captures this, so the object must live for as long as Dispatch can be called.
  if (!sp.pending_drivers.empty()) platform.Dxe().SetDispatchHook([this] { return DispatchPending(); });
}

PlatformModels::~PlatformModels() {
  // Clears the owner only if it is still this object, so that destroying one instance does not
  // disconnect another that registered later.
  if (g_boot_engine_owner == this) g_boot_engine_owner = nullptr;
}

const ConsoleSplitter *PlatformModels::Splitter() const {
  return models_->splitter.get();
}

std::vector<DevicePathBytes> PlatformModels::IsaDevicesCreated() const {
  return models_->isa_driver ? models_->isa_driver->Created() : std::vector<DevicePathBytes>{};
}

// Acts at step 1 alone and appends one status per blocked path, in scenario order. A second call
// with 1 would append them again.
void PlatformModels::BeforeStep(int step) {
  if (step != 1 || blocked_paths_.empty()) return;
  void *interface = nullptr;
  if (platform_.BootServices()->LocateProtocol(&ImageLoadPolicyProtocolGuid, nullptr, &interface) !=
          EFI_SUCCESS ||
      interface == nullptr) {
    // Without the policy protocol each path still gets an answer, which keeps the statuses
    // parallel to the scenario's blocked files.
    block_statuses_.assign(blocked_paths_.size(), EFI_NOT_FOUND);
    return;
  }
  auto *policy = static_cast<ImageLoadPolicyProtocol *>(interface);
  for (const auto &path : blocked_paths_)
    block_statuses_.push_back(policy->SetDevicePolicy(policy, AsDevicePath(path), 1));
}

// A path that starts with a hard-drive node is the short form UEFI lets a boot option carry: the
// whole path is the partition's own, with the rest of the option's path after it.
DevicePathBytes PlatformModels::ExpandShortForm(const DevicePathBytes &path) const {
  // Byte 0 is the node type, byte 1 the subtype and bytes 2 and 3 the length, so four bytes are
  // needed before looking. A path in another form is returned unchanged.
  if (path.size() < 4 || path[0] != MEDIA_DEVICE_PATH || path[1] != MEDIA_HARDDRIVE_DP) return path;
  // The length is little-endian: 2A 00 is 42 bytes, the size of a hard-drive node.
  const size_t node_length = path[2] | (path[3] << 8);
  // A length below the 4-byte header or past the end of the path would break the iterator
  // arithmetic below.
  if (node_length < 4 || node_length > path.size()) return path;
  const DevicePathBytes node(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(node_length));
  // Walks the record of installed protocols and takes the first match. Records whose handle is
  // gone are skipped, and the path is asked from the handle afresh.
  for (const auto &record : platform_.Handles().Records()) {
    if (record.kind != ProtocolRecord::Kind::Installed || record.protocol != EFI_DEVICE_PATH_PROTOCOL_GUID ||
        !platform_.Handles().IsHandle(record.handle))
      continue;
    void *interface = nullptr;
    if (platform_.BootServices()->HandleProtocol(record.handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &interface) !=
        EFI_SUCCESS)
      continue;
    const DevicePathBytes whole = PathNodes(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(interface));
    // Compares the node with the tail of the handle's path, which relies on PathNodes leaving out
    // the end node. Byte equality covers the partition number, start, size and signature together.
    if (whole.size() < node.size() ||
        !std::equal(node.begin(), node.end(), whole.end() - static_cast<std::ptrdiff_t>(node.size())))
      continue;
    // With a 60-byte partition path, a 42-byte node and a 100-byte option path, the result is 60 +
    // 58 = 118 bytes.
    DevicePathBytes expanded = whole;
    expanded.insert(expanded.end(), path.begin() + static_cast<std::ptrdiff_t>(node_length), path.end());
    return expanded;
  }
  return path;
}

void EFIAPI PlatformModels::RunBootEngine() {
  if (g_boot_engine_owner != nullptr) g_boot_engine_owner->BootFromBootOrder();
}

// The platform's boot flow without a menu: the BootOrder entries in turn, as a boot option is
// loaded (boot policy TRUE), until one starts.
void PlatformModels::BootFromBootOrder() {
  // Counted before BootOrder is read, so a run that finds no order still shows up.
  ++boot_engine_runs_;
  EFI_RUNTIME_SERVICES *rt = platform_.RuntimeServicesTable();
  EFI_BOOT_SERVICES *bs = platform_.BootServices();
  // Asks for the size first: a zero-size query answers EFI_BUFFER_TOO_SMALL and sets size if the
  // variable exists. Another status, such as not found, yields false.
  auto read = [&](const char16_t *name, std::vector<UINT8> &data) {
    UINTN size = 0;
    if (rt->GetVariable(name, &EFI_GLOBAL_VARIABLE_GUID, nullptr, &size, nullptr) != EFI_BUFFER_TOO_SMALL)
      return false;
    data.resize(size);
    return rt->GetVariable(name, &EFI_GLOBAL_VARIABLE_GUID, nullptr, &size, data.data()) == EFI_SUCCESS;
  };
  std::vector<UINT8> order;
  if (!read(u"BootOrder", order)) return;
  // The bound i + 1 leaves out a stray odd byte at the end.
  for (size_t i = 0; i + 1 < order.size(); i += 2) {
    const uint16_t number = static_cast<uint16_t>(order[i] | (order[i + 1] << 8));
    char narrow[16];
    std::snprintf(narrow, sizeof narrow, "Boot%04X", number);
    const std::u16string name(narrow, narrow + std::strlen(narrow));
    std::vector<UINT8> option;
    // Six bytes hold the attributes and the path length; a missing or shorter option is skipped
    // without being recorded as an attempt.
    if (!read(name.c_str(), option) || option.size() < 6) continue;
    UINT32 attributes = 0;
    std::memcpy(&attributes, option.data(), 4);
    const size_t path_length = option[4] | (option[5] << 8);
    size_t at = 6;
    while (at + 1 < option.size() && (option[at] | option[at + 1]) != 0) at += 2;
    // Steps over the description's terminator. If there was none, this puts the offset past the
    // end and the bounds check below rejects the option.
    at += 2;
    if ((attributes & kLoadOptionActive) == 0 || at + path_length > option.size() || path_length < 4)
      continue;
    DevicePathBytes path =
        ExpandShortForm(DevicePathBytes(option.begin() + static_cast<std::ptrdiff_t>(at),
                                        option.begin() + static_cast<std::ptrdiff_t>(at + path_length)));
    BootEngineAttempt attempt{number, path, EFI_SUCCESS, std::nullopt};
    EFI_HANDLE image = nullptr;
    // With no source buffer, LoadImage has to fetch the image through the device path, which is
    // why a short-form path was expanded first.
    attempt.load_status =
        bs->LoadImage(TRUE, platform_.CoreImageHandle(), AsDevicePath(path), nullptr, 0, &image);
    if (!EFI_ERROR(attempt.load_status)) {
      attempt.start_status = bs->StartImage(image, nullptr, nullptr);
    } else if (image != nullptr) {
      // LoadImage can report a security violation and still return a handle; that image is not
      // started and must be unloaded here.
      bs->UnloadImage(image);
    }
    // Recorded after StartImage has returned, so an image that does not return leaves no attempt.
    boot_engine_attempts_.push_back(attempt);
    if (attempt.start_status && !EFI_ERROR(*attempt.start_status)) return;
  }
}

// PI: Dispatch() returns EFI_SUCCESS when it dispatched one or more drivers, EFI_NOT_FOUND when
// there was nothing left to dispatch, EFI_ALREADY_STARTED when called while it runs (from a
// driver's entry point).
EFI_STATUS PlatformModels::DispatchPending() {
  // This test must come first: pending_dispatched_ is also set while the loop runs, so the other
  // order would answer a nested call with EFI_NOT_FOUND.
  if (dispatching_) return EFI_ALREADY_STARTED;
  if (pending_dispatched_) return EFI_NOT_FOUND;
  pending_dispatched_ = true;
  dispatching_ = true;
  EFI_BOOT_SERVICES *bs = platform_.BootServices();
  const auto &names = inputs_.scenario.platform.pending_drivers;
  for (size_t i = 0; i < names.size(); ++i) {
    PendingDriverRun run{names[i], EFI_SUCCESS, std::nullopt};
    // The images are parallel to the scenario's driver names; at() throws if there are fewer
    // images than names.
    std::vector<UINT8> image = inputs_.pending_drivers.at(i);  // LoadImage takes a writable buffer
    DevicePathBytes path = volume_.FilePath(PendingDriverFile(i));
    EFI_HANDLE handle = nullptr;
    run.load_status = bs->LoadImage(FALSE, platform_.CoreImageHandle(), AsDevicePath(path), image.data(),
                                    image.size(), &handle);
    // A driver that did not load keeps an empty start status but is still recorded, and the loop
    // goes on to the next.
    if (!EFI_ERROR(run.load_status)) run.start_status = bs->StartImage(handle, nullptr, nullptr);
    pending_runs_.push_back(run);
  }
  dispatching_ = false;
  return EFI_SUCCESS;
}

// --- The machine's side.

void Machine::AddPendingDriverFiles() {
  for (size_t i = 0; i < inputs_.pending_drivers.size(); ++i)
    built_->dxe_volume->AddImageFile(PendingDriverFile(i), inputs_.pending_drivers[i]);
}

void Machine::BuildPlatformModels() {
  Built &b = *built_;
  const std::vector<Variable> options = LoadOptionVariables(inputs_.scenario.platform, b.media);
  for (const auto &v : options) {
    const EFI_STATUS s = b.platform->Variables().Load(v);
    if (EFI_ERROR(s)) throw MachineError("platform: the variable store refused the load option variables", s);
  }
  // Takes the snapshot again so that the start variables include the options just loaded.
  if (!options.empty()) b.start_variables = b.platform->Variables().Variables();
  b.models = std::make_unique<PlatformModels>(*b.platform, inputs_, b.pci_functions, b.media, *b.dxe_volume);
}

// Valid only after BuildPlatformModels; before that the pointer is null.
PlatformModels &Machine::Models() {
  return *built_->models;
}

}  // namespace sim
