#include "fuzz/boot_manager/os_variable_boot.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "boot_manager/driver_entry.h"
#include "boot_manager/step_list.h"
#include "fuzz/boot_manager/os_variable_records.h"
#include "platform_sim/cpu/cpu_sim.h"
#include "platform_sim/machine/scenario.h"
#include "platform_sim/trap/image_guard.h"
#include "platform_sim/variables/runtime_services.h"
#include "platform_sim/variables/text.h"
#include "tests/boot_manager/kept_pool_blocks.h"

namespace fuzz {

namespace {

#define COUNT_STEP(Number, Step, Implemented) +1
constexpr int kStepCount = 0 BDS_STEP_ROWS(COUNT_STEP);
#undef COUNT_STEP

constexpr EFI_GUID kGlobal = EFI_GLOBAL_VARIABLE_GUID;

EFI_STATUS EFIAPI BootManagerImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return BootManagerDriverEntry(ImageHandle, SystemTable);
}

std::string ReadText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw sim::MachineError("cannot read " + path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<UINT8> ReadBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw sim::MachineError("cannot read " + path);
  return std::vector<UINT8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string NameOf(std::u16string_view name, const EFI_GUID &guid) {
  return sim::Utf16ToUtf8(name).value_or("?") + " {" + sim::FormatGuidLower(guid) + "}";
}

// "Boot" and four hex digits of either case: a boot option's name.
bool IsBootOptionName(std::u16string_view name) {
  if (name.size() != 8 || name.substr(0, 4) != u"Boot") return false;
  return std::all_of(name.begin() + 4, name.end(), [](char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
  });
}

// A load option as the boot manager accepts one when it reads Boot####: a description that ends
// within the option, then device paths of known node types (1 to 5 and end nodes; an
// end-of-instance node passes at any length) of at most 64 KiB each, filling FilePathListLength
// exactly, the last four bytes an end-of-path node of length 4.
bool IsValidLoadOptionBytes(const std::vector<uint8_t> &o) {
  if (o.size() < 8) return false;
  const size_t list = o[4] | o[5] << 8;
  if (list < 4 || list >= o.size() - 6) return false;
  const size_t room = o.size() - 6 - list;
  size_t description = 0;
  while (description + 2 <= room && (o[6 + description] | o[7 + description]) != 0) description += 2;
  if (description + 2 > room) return false;
  const size_t start = 6 + description + 2;
  size_t at = 0;
  while (list - at >= 4) {
    size_t path = 0;
    for (;;) {
      if (list - at - path < 4) return false;
      const uint8_t *node = &o[start + at + path];
      const size_t length = node[2] | node[3] << 8;
      if (length < 4 || length > list - at - path) return false;
      if ((node[0] < 1 || node[0] > 5) && node[0] != 0x7F) return false;
      path += length;
      if (path > 0x10000) return false;
      if (node[0] == 0x7F && node[1] == 0xFF) break;
    }
    at += path;
  }
  const uint8_t *end = &o[start + list - 4];
  return at == list && end[0] == 0x7F && end[1] == 0xFF && end[2] == 4 && end[3] == 0;
}

// The reads of the boot manager's runs, seen through the runtime services table it calls.
struct ReadObserver {
  decltype(EFI_RUNTIME_SERVICES::GetVariable) next = nullptr;
  std::set<std::string> *outside_table = nullptr;
  // The reads outside the table seen in any run so far: each is named in text once, not at
  // every read of every run.
  std::set<std::pair<std::u16string, EFI_GUID>, VariableKeyLess> *seen_outside = nullptr;
  sim::ImageServices *images = nullptr;
  EFI_HANDLE boot_manager = nullptr;  // once its image is loaded
};
ReadObserver gReads;

EFI_STATUS EFIAPI ObservedGetVariable(const CHAR16 *name, const EFI_GUID *guid, UINT32 *attributes, UINTN *size,
                                      void *data) {
  // The boot manager's reads: in its driver entry, or in its boot phase, which the platform calls
  // outside any image; not those of the loaders it starts.
  const EFI_HANDLE running = gReads.images->RunningImage();
  const bool boot_manager = running == gReads.images->CoreImage() || running == gReads.boot_manager;
  if (boot_manager && name != nullptr && guid != nullptr) {
    const std::u16string_view bare(name);
    if (!FindOsVariable(bare, *guid) &&
        gReads.seen_outside->find(std::pair(bare, *guid)) == gReads.seen_outside->end()) {
      gReads.seen_outside->emplace(std::u16string(bare), *guid);
      gReads.outside_table->insert(NameOf(bare, *guid));
    }
  }
  return gReads.next(name, guid, attributes, size, data);
}

// Variables the image security driver reads (the Secure Boot databases and modes): the boot
// manager's reads are the ones the table must cover.
bool ReadBySecureBoot(const std::string &name) {
  static const char *const kNames[] = {"SecureBoot", "SetupMode", "AuditMode", "DeployedMode", "PK", "KEK",
                                       "db",         "dbx",       "dbt",       "dbr"};
  const std::string bare = name.substr(0, name.find(' '));
  return std::any_of(std::begin(kNames), std::end(kNames), [&](const char *n) { return bare == n; });
}

}  // namespace

OsVariableBootFiles BuildsOwnFiles() {
  const char *scenario = std::getenv("OS_VARIABLES_SCENARIO");
  return {scenario != nullptr && *scenario != '\0' ? scenario : OSV_SOURCE_DIR "/scenarios/laptop.json", OSV_SOURCE_DIR,
          OSV_DRIVER_DIR, OSV_OUT_DIR, OSV_STRING_PACKAGE_LIST};
}

OsVariableBoot::OsVariableBoot(const OsVariableBootFiles &files) {
  // Loaded once and kept: the platform's loads of the module find it loaded and cost a lookup.
  const std::string module = files.driver_dir + "/ImageSecurityDxe.so";
  image_security_module_ = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (image_security_module_ == nullptr) throw sim::MachineError("cannot load " + module);
  const sim::Scenario scenario = sim::ParseScenario(ReadText(files.scenario));
  // The scenario's other drivers from their files; the boot manager is the one linked in.
  sim::Scenario others = scenario;
  std::erase(others.drivers, "BootManagerDxe");
  sim::MachineInputs inputs = sim::ReadMachineInputs(
      others, {files.driver_dir, false, files.binaries_dir, std::filesystem::path(files.scenario).parent_path()});
  inputs.scenario = scenario;
  if (others.drivers.size() == scenario.drivers.size())
    throw sim::MachineError(files.scenario + ": the scenario boots no BootManagerDxe");
  for (size_t i = 0; i < scenario.drivers.size(); ++i) {
    if (scenario.drivers[i] != "BootManagerDxe") continue;
    boot_manager_driver_ = i;
    sim::MachineDriver linked{"BootManagerDxe, linked in", false, {}};
    linked.native_entry = BootManagerImageEntry;
    linked.hii_package_list = ReadBytes(files.string_package_list);
    inputs.drivers.insert(inputs.drivers.begin() + static_cast<std::ptrdiff_t>(i), std::move(linked));
  }
  machine_ = std::make_unique<sim::Machine>(std::move(inputs));
}

OsVariableBoot::~OsVariableBoot() {
  machine_.reset();
  if (image_security_module_ != nullptr) dlclose(image_security_module_);
}

OsVariableBootResult OsVariableBoot::Run(const std::vector<sim::Variable> &variables) {
  OsVariableBootResult result;
  const auto reset_start = std::chrono::steady_clock::now();
  machine_->Reset();
  result.reset_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - reset_start).count();
  sim::Platform &platform = machine_->Platform();
  auto fault = [&](std::string what) { result.faults.push_back(std::move(what)); };
  for (const auto &v : variables)
    if (EFI_ERROR(platform.Variables().Load(v))) fault("the store refused " + NameOf(v.name, v.guid));

  EFI_RUNTIME_SERVICES *rt = platform.RuntimeServicesTable();
  gReads = {rt->GetVariable, &outside_table_, &seen_outside_table_, &platform.Images(), nullptr};
  rt->GetVariable = ObservedGetVariable;
  // Resealed as a driver hooking the service would, so that images started see a sound table.
  platform.UpdateServiceTableCrcs();

  const sim::BootRecord &record = machine_->Record();
  std::vector<const void *> core_blocks;
  bool entry_returned = false;
  try {
    machine_->DispatchDrivers();
    gReads.boot_manager = record.drivers.at(boot_manager_driver_).image;
    if (record.all_started) machine_->LoadDispatchFiles();
    core_blocks = platform.Memory().PoolBlocksOf(platform.CoreImageHandle());
    const auto phase_start = std::chrono::steady_clock::now();
    if (record.all_started) machine_->RunBdsEntry();
    result.boot_phase_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - phase_start).count();
    entry_returned = record.bds_found;
  } catch (const sim::PlatformReset &) {
    result.reset = true;
  } catch (const sim::CpuHalted &e) {
    fault(std::string("the processor was halted: ") + e.what());
  } catch (const sim::CpuFault &e) {
    fault(std::string("processor fault: ") + e.what());
  } catch (const sim::ImageFault &e) {
    fault(std::string("fault in an image: ") + e.what());
  }
  rt->GetVariable = gReads.next;
  platform.UpdateServiceTableCrcs();
  std::erase_if(outside_table_, ReadBySecureBoot);

  for (const auto &line : platform.Misuse().Lines()) fault("misuse: " + line);
  if (!record.all_started) fault("a driver did not load or start");
  if (result.reset) return result;
  if (!entry_returned) fault("the BDS entry did not return");
  if (record.progress_calls != kStepCount)
    fault("the boot phase ran " + std::to_string(record.progress_calls) + " of " + std::to_string(kStepCount) +
          " steps");
  const EFI_HANDLE boot_manager = record.drivers.at(boot_manager_driver_).image;
  if (const auto left = BootManagerLeftPoolBlocks(platform, boot_manager, &core_blocks); !left.empty())
    fault(std::to_string(left.size()) + " pool block(s) left behind by the boot manager");

  // Protocols the boot manager opened as a driver or exclusively and did not close (an open to
  // get the interface needs no close).
  constexpr UINT32 kOpensToClose =
      EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER | EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE;
  for (const sim::AgentOpen &held : platform.Handles().OpensBy(boot_manager))
    if ((held.open.attributes & kOpensToClose) != 0)
      fault("the boot manager left " + sim::FormatGuidLower(held.protocol) + " open (attributes 0x" +
            std::to_string(held.open.attributes) + ") on handle #" +
            std::to_string(platform.Handles().HandleId(held.handle)));

  const sim::VariableStore &store = platform.Variables();
  for (const sim::VariableChange &change : store.Journal()) {
    if (change.kind == sim::VariableChangeKind::Deleted || !(change.guid == kGlobal) ||
        !IsBootOptionName(change.name))
      continue;
    if (!IsValidLoadOptionBytes(change.new_data))
      fault(NameOf(change.name, change.guid) + " was written as an option that does not read back");
  }
  if (const sim::Variable *order = store.Find(u"BootOrder", kGlobal)) {
    if (order->data.size() % 2 != 0) fault("BootOrder ends in half an entry");
    for (size_t i = 0; i + 1 < order->data.size(); i += 2) {
      const unsigned number = order->data[i] | order->data[i + 1] << 8;
      char text[2][16];
      std::snprintf(text[0], sizeof text[0], "Boot%04X", number);
      std::snprintf(text[1], sizeof text[1], "Boot%04x", number);
      const std::u16string upper(text[0], text[0] + 8), lower(text[1], text[1] + 8);
      if (store.Find(upper, kGlobal) == nullptr && store.Find(lower, kGlobal) == nullptr)
        fault(std::string("BootOrder names ") + text[0] + ", which does not exist");
    }
  }
  return result;
}

}  // namespace fuzz
