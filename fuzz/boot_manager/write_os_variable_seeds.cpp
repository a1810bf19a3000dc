// Seeds for os_variables_fuzz, from real variable sets: the scenarios' variables (the laptop's as
// it is, the others' over it), the boot options efibootmgr's library wrote
// (scenarios/vars/efibootmgr_laptop), and the laptop with what an OS adds: a BootNext, driver and
// SysPrep options, consoles, a fast-boot record, a firmware group, lower-case option names; and
// each option of the load-option fuzz target's seeds as a Boot#### first in BootOrder.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <sstream>
#include <string>

#include "boot_manager/platform/boot_records/boot_record_variables.h"
#include "fuzz/boot_manager/os_variable_records.h"
#include "platform_sim/machine/scenario.h"
#include "platform_sim/variables/efivarfs.h"
#include "tests/boot_manager/core/load_options/load_option_bytes.h"

using namespace load_option_test;

namespace {

constexpr EFI_GUID kGlobal = EFI_GLOBAL_VARIABLE_GUID;
constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

std::vector<sim::Variable> ScenarioVariables(const std::string &file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  std::vector<sim::Variable> variables;
  for (const auto &v : sim::ParseScenario(text.str()).variables)
    if (!v.data.empty()) variables.push_back({std::u16string(v.name.begin(), v.name.end()), v.guid, v.attributes, v.data});
  return variables;
}

sim::Variable Global(const std::u16string &name, Bytes data) {
  return {name, kGlobal, kNvBsRt, std::move(data)};
}

Bytes Order(std::initializer_list<UINT16> numbers) {
  Bytes out;
  for (const UINT16 n : numbers) out.insert(out.end(), {static_cast<UINT8>(n), static_cast<UINT8>(n >> 8)});
  return out;
}

void Write(const std::string &dir, const std::string &name, const std::vector<sim::Variable> &variables) {
  Bytes input;
  for (const auto &v : variables)
    if (const auto record = fuzz::EncodeOsVariable(v)) input.insert(input.end(), record->begin(), record->end());
  std::ofstream out(dir + "/" + name, std::ios::binary);
  out.write(reinterpret_cast<const char *>(input.data()), static_cast<std::streamsize>(input.size()));
}

// The file path list of a load option: after the attributes, its length and the description.
Bytes PathListOf(const Bytes &option) {
  if (option.size() < 6) return HardDiskFilePath(1, u"\\EFI\\BOOT\\BOOTX64.EFI");
  const size_t length = option[4] | option[5] << 8;
  size_t at = 6;
  while (at + 1 < option.size() && (option[at] | option[at + 1]) != 0) at += 2;
  at += 2;
  if (at + length > option.size()) return HardDiskFilePath(1, u"\\EFI\\BOOT\\BOOTX64.EFI");
  return Bytes(option.begin() + at, option.begin() + at + length);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s SEED_DIR SOURCE_DIR LOAD_OPTION_SEED_DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const std::string source = argv[2];
  const std::vector<sim::Variable> laptop = ScenarioVariables(source + "/scenarios/laptop.json");
  Write(dir, "laptop", laptop);
  for (const char *other : {"usb_stick", "secure_boot", "bios_guard_update"})
    Write(dir, other, ScenarioVariables(source + "/scenarios/" + other + ".json"));
  const sim::EfivarfsDirectory efibootmgr = sim::ReadEfivarfs(source + "/scenarios/vars/efibootmgr_laptop");
  if (!efibootmgr.ok) {
    std::fprintf(stderr, "%s\n", efibootmgr.error.c_str());
    return 1;
  }
  Write(dir, "efibootmgr_laptop", efibootmgr.variables);

  // The laptop's own option on its ESP, whose path the added options share.
  Bytes espOption;
  for (const auto &v : laptop)
    if (v.name == u"Boot0001") espOption = v.data;
  const Bytes espPath = PathListOf(espOption);
  const Bytes hdd = BbsPath(2, "HDD");
  const Bytes display = sim::DevicePathBuilder().PciRoot(0).Pci(2, 0).Acpi(0x0A0341D0, 0).Build();
  const Bytes keyboard = sim::DevicePathBuilder().UsbClass(0xFFFF, 0xFFFF, 3, 1, 1).Build();
  Bytes lastBoot(38, 0);
  lastBoot[0] = 1;
  lastBoot[2] = 1;
  const std::vector<std::pair<const char *, std::vector<sim::Variable>>> added = {
      {"boot_next", {Global(u"Boot0003", LoadOption(1, u"UEFI: PXE IPv4", PxePath(), FirmwarePrefix())),
                     Global(u"BootOrder", Order({1, 0, 3})), Global(u"BootNext", Order({3}))}},
      {"driver_order", {Global(u"Driver0001", LoadOption(1, u"driver", espPath)), Global(u"DriverOrder", Order({1}))}},
      {"sysprep_order", {Global(u"SysPrep0001", LoadOption(9, u"sysprep", espPath)), Global(u"SysPrepOrder", Order({1}))}},
      // With a "Setup" an OS created as a private authenticated variable, which the boot manager's
      // own writes of it cannot replace.
      {"consoles",
       {Global(u"ConOut", display), Global(u"ConIn", keyboard), Global(u"ErrOut", display),
        {u"Setup", SetupVariableGuid, kNvBsRt | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, Bytes(64, 0)}}},
      {"fast_boot", {{u"LastBoot", FastBootVariableGuid, kNvBsRt, lastBoot},
                     Global(u"Timeout", Order({0}))}},
      {"firmware_group",
       {Global(u"Boot0002", LoadOption(1, u"Hard Drive", BbsPath(2),
                                       Concat({GroupPrefix(), MemberRecord(MemberOption(1, u"SATA0", hdd, {1})),
                                               MemberRecord(MemberOption(1, u"SATA1", hdd))}))),
        Global(u"BootOrder", Order({2, 1, 0}))}},
      {"lower_case_names", {Global(u"Boot000a", LoadOption(1, u"debian", espPath)), Global(u"BootOrder", Order({10, 1}))}},
      {"os_indications", {{u"OsIndications", kGlobal, kNvBsRt, Bytes{1, 0, 0, 0, 0, 0, 0, 0}}}},
  };
  for (const auto &[name, variables] : added) Write(dir, name, variables);

  std::vector<std::filesystem::path> options;
  for (const auto &entry : std::filesystem::directory_iterator(argv[3])) options.push_back(entry.path());
  std::sort(options.begin(), options.end());
  for (const auto &file : options) {
    std::ifstream in(file, std::ios::binary);
    Bytes option((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (option.empty()) continue;
    Write(dir, "load_option_" + file.filename().string(),
          {Global(u"Boot0002", std::move(option)), Global(u"BootOrder", Order({2, 1, 0}))});
  }
  return 0;
}
