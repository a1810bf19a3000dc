/*
 * Reads the JSON of a fast-boot platform into a ScenarioFastBoot and throws ScenarioError at the
 * first bad field. ParseScenarioFastBoot hands the policy and each boot to their own parsers, and
 * a boot hands on its variable changes. These parsers start with OnlyKeys, which establishes that
 * the value is an object before contains and at are used on it. The path grows on the way down, so
 * that a message can name a spot such as fast_boot.boots[0].variables[1].guid. Optional keys that
 * are absent leave the struct's defaults in place.
 */
#include "platform_sim/machine/scenario_fast_boot.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "platform_sim/machine/guid_text.h"
#include "platform_sim/machine/scenario.h"

namespace sim {

namespace {

using nlohmann::json;

// Never returns, so code after a failed check can rely on the condition, as ParseVariableChange
// does when it reads *guid.
[[noreturn]] void Fail(const std::string &path, const std::string &problem) {
  throw ScenarioError(path + ": " + problem);
}

// A misspelt key is refused instead of being ignored: "usb_mod" in a policy fails with the list of
// known names. A key that a parser starts to read must also be added to the list it passes here,
// or scenarios that use it are refused.
void OnlyKeys(const json &v, const std::string &path, const std::vector<std::string> &keys) {
  if (!v.is_object()) Fail(path, "expected an object");
  for (const auto &[key, value] : v.items())
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
      std::string known;
      for (const auto &k : keys) known += (known.empty() ? "" : ", ") + k;
      Fail(path + "." + key, "unknown field (known: " + known + ")");
    }
}

// A number 0..max, given as a JSON number or a "0x.." text.
uint64_t Number(const json &v, const std::string &path, uint64_t max) {
  uint64_t n = 0;
  if (v.is_number_unsigned()) {
    n = v.get<uint64_t>();
  } else if (v.is_string()) {
    const std::string &text = v.get_ref<const std::string &>();
    size_t used = 0;
    try {
      // Base 0 lets the text choose its base, so "0x1F" and "31" both give 31. used must reach the
      // end of the text: "12ab" stops at 2 of 4 and is refused. Text without a number, or with one
      // beyond 64 bits, throws and is refused the same way.
      n = std::stoull(text, &used, 0);
    } catch (const std::exception &) {
      used = 0;
    }
    if (used == 0 || used != text.size()) Fail(path, "expected a number 0-" + std::to_string(max));
  } else if (v.is_boolean()) {
    // Lets the byte-wide policy switches be written as true or false as well as 1 or 0.
    n = v.get<bool>() ? 1 : 0;
  } else {
    // Negative JSON numbers and fractions end up here, as the library does not class them as
    // unsigned.
    Fail(path, "expected a number 0-" + std::to_string(max));
  }
  if (n > max) Fail(path, "expected a number 0-" + std::to_string(max));
  return n;
}

bool Flag(const json &v, const std::string &path) {
  if (!v.is_boolean()) Fail(path, "expected true or false");
  return v.get<bool>();
}

// Leaves target at its default when the key is absent. The cast to T would drop high bits, so max
// must not exceed what T holds: 255 for a uint8_t, 0xFFFF for a uint16_t.
template <typename T>
void Take(const json &obj, const std::string &path, const char *key, T &target, uint64_t max) {
  if (obj.contains(key)) target = static_cast<T>(Number(obj.at(key), path + "." + key, max));
}

ScenarioFastBootPolicy ParsePolicy(const json &v, const std::string &path) {
  OnlyKeys(v, path,
           {"enabled", "check_last_boot_option", "storage_connect_mode", "connect_video", "usb_mode",
            "usb_port_table", "enable_ps2_keyboard", "enable_vendor_devices", "interrupt_poll_timeout",
            "enable_serial_console", "connect_network_recursive", "enable_nvme", "enable_ufs", "skip_classes",
            "boot_without_engine", "ignore_resume_rule", "resume_count"});
  ScenarioFastBootPolicy p;
  Take(v, path, "enabled", p.enabled, 255);
  Take(v, path, "check_last_boot_option", p.check_last_boot_option, 255);
  Take(v, path, "storage_connect_mode", p.storage_connect_mode, 255);
  Take(v, path, "connect_video", p.connect_video, 255);
  Take(v, path, "usb_mode", p.usb_mode, 255);
  Take(v, path, "enable_ps2_keyboard", p.enable_ps2_keyboard, 255);
  Take(v, path, "enable_vendor_devices", p.enable_vendor_devices, 255);
  Take(v, path, "interrupt_poll_timeout", p.interrupt_poll_timeout, 0xFFFF);
  Take(v, path, "enable_serial_console", p.enable_serial_console, 255);
  Take(v, path, "connect_network_recursive", p.connect_network_recursive, 255);
  Take(v, path, "enable_nvme", p.enable_nvme, 255);
  Take(v, path, "enable_ufs", p.enable_ufs, 255);
  Take(v, path, "boot_without_engine", p.boot_without_engine, 255);
  Take(v, path, "ignore_resume_rule", p.ignore_resume_rule, 255);
  Take(v, path, "resume_count", p.resume_count, 0xFFFFFFFF);
  if (v.contains("skip_classes")) {
    const json &list = v.at("skip_classes");
    const std::string at = path + ".skip_classes";
    if (!list.is_array()) Fail(at, "expected an array of [class, subclass] pairs");
    for (size_t i = 0; i < list.size(); ++i) {
      const std::string item = at + "[" + std::to_string(i) + "]";
      if (!list[i].is_array() || list[i].size() != 2)
        Fail(item, "expected [class, subclass] (subclass 255: any)");
      // The pairs are laid out flat: [[1, 8], [2, 255]] becomes 1, 8, 2, 255. The two pushes
      // belong together, as a reader finds the pairs by position.
      p.skip_class_list.push_back(static_cast<uint8_t>(Number(list[i][0], item + "[0]", 255)));
      p.skip_class_list.push_back(static_cast<uint8_t>(Number(list[i][1], item + "[1]", 255)));
    }
  }
  if (v.contains("usb_port_table")) {
    const json &table = v.at("usb_port_table");
    const std::string at = path + ".usb_port_table";
    if (!table.is_array() || table.size() > 255) Fail(at, "expected an array of at most 255 hex entries");
    for (size_t i = 0; i < table.size(); ++i) {
      const std::string item = at + "[" + std::to_string(i) + "]";
      const auto bytes =
          table[i].is_string() ? ParseHex(table[i].get_ref<const std::string &>()) : std::nullopt;
      if (!bytes || bytes->size() != 16) Fail(item, "expected 16 bytes as hex");
      p.usb_port_table.push_back(*bytes);
    }
  }
  return p;
}

ScenarioVariableChange ParseVariableChange(const json &v, const std::string &path) {
  OnlyKeys(v, path, {"name", "guid", "attributes", "hex", "u8", "u32", "delete"});
  ScenarioVariableChange c;
  if (!v.contains("name") || !v.at("name").is_string() || v.at("name").get<std::string>().empty())
    Fail(path + ".name", "expected a variable name");
  c.name = v.at("name").get<std::string>();
  // A missing GUID, one that is not a string and one that does not parse all end as nullopt and
  // share one message.
  const auto guid = v.contains("guid") && v.at("guid").is_string()
                        ? ParseGuid(v.at("guid").get_ref<const std::string &>())
                        : std::nullopt;
  if (!guid) Fail(path + ".guid", "expected a GUID or an alias such as \"global\"");
  c.guid = *guid;
  const bool remove = v.contains("delete") && Flag(v.at("delete"), path + ".delete");
  int values = 0;
  if (v.contains("hex")) {
    const auto bytes =
        v.at("hex").is_string() ? ParseHex(v.at("hex").get_ref<const std::string &>()) : std::nullopt;
    // Empty bytes are refused because empty data stands for a deletion, which has to be asked for
    // with "delete".
    if (!bytes || bytes->empty()) Fail(path + ".hex", "expected hex bytes");
    c.data = *bytes;
    ++values;
  }
  if (v.contains("u8")) {
    AppendLe(c.data, Number(v.at("u8"), path + ".u8", 0xFF), 1);
    ++values;
  }
  if (v.contains("u32")) {
    AppendLe(c.data, Number(v.at("u32"), path + ".u32", 0xFFFFFFFF), 4);
    ++values;
  }
  // A write needs exactly one value and a deletion none: hex together with u8 counts 2 and fails,
  // and so does "delete": true with u32, which counts 1. The check also matters because two forms
  // would have joined their bytes in data. "delete": false is the same as leaving the key out.
  if (remove ? values != 0 : values != 1) Fail(path, "expected one of hex, u8 or u32, or \"delete\": true");
  // Attributes are required for a write. A deletion leaves them at 0, even if the key is given.
  if (!remove) {
    if (!v.contains("attributes")) Fail(path + ".attributes", "missing");
    c.attributes = static_cast<uint32_t>(Number(v.at("attributes"), path + ".attributes", 0x7F));
  }
  return c;
}

ScenarioBootChanges ParseBoot(const json &v, const std::string &path) {
  OnlyKeys(v, path, {"boot_mode", "key_at_poll", "variables", "delete_files", "move_pci"});
  ScenarioBootChanges b;
  if (v.contains("boot_mode"))
    b.boot_mode = static_cast<uint32_t>(Number(v.at("boot_mode"), path + ".boot_mode", 0xFFFFFFFF));
  // Polls are counted from 1, so 0 is raised to 1 and means the first poll. An absent key leaves
  // the optional empty, which is a different thing.
  if (v.contains("key_at_poll"))
    b.key_at_poll = static_cast<uint32_t>(
        std::max<uint64_t>(1, Number(v.at("key_at_poll"), path + ".key_at_poll", 100000)));
  if (v.contains("variables")) {
    const json &list = v.at("variables");
    if (!list.is_array()) Fail(path + ".variables", "expected an array");
    for (size_t i = 0; i < list.size(); ++i)
      b.variables.push_back(ParseVariableChange(list[i], path + ".variables[" + std::to_string(i) + "]"));
  }
  if (v.contains("delete_files")) {
    const json &list = v.at("delete_files");
    if (!list.is_array()) Fail(path + ".delete_files", "expected an array of paths");
    for (size_t i = 0; i < list.size(); ++i) {
      const std::string item = path + ".delete_files[" + std::to_string(i) + "]";
      if (!list[i].is_string()) Fail(item, "expected a path such as \\EFI\\BOOT\\BOOTX64.EFI");
      const std::string &file = list[i].get_ref<const std::string &>();
      // The path must start at the root and name something below it, hence at least two
      // characters. ".." is refused because it could lead out of the disk's directory.
      if (file.size() < 2 || file[0] != '\\' || file.find("..") != std::string::npos)
        Fail(item, "expected a path from the root, such as \\EFI\\BOOT\\BOOTX64.EFI");
      b.delete_files.push_back(file);
    }
  }
  if (v.contains("move_pci")) {
    const json &list = v.at("move_pci");
    if (!list.is_array()) Fail(path + ".move_pci", "expected an array");
    for (size_t i = 0; i < list.size(); ++i) {
      const std::string item = path + ".move_pci[" + std::to_string(i) + "]";
      OnlyKeys(list[i], item, {"name", "device"});
      if (!list[i].contains("name") || !list[i].at("name").is_string())
        Fail(item + ".name", "expected a device name");
      if (!list[i].contains("device")) Fail(item + ".device", "missing");
      // A PCI device number has five bits, hence the limit of 31. The name is stored as text and
      // not looked up here, as this parser is not given the scenario.
      b.move_pci.push_back({list[i].at("name").get<std::string>(),
                            static_cast<uint8_t>(Number(list[i].at("device"), item + ".device", 31))});
    }
  }
  return b;
}

}  // namespace

ScenarioFastBoot ParseScenarioFastBoot(const json &v, const std::string &path) {
  OnlyKeys(v, path,
           {"policy", "service", "boot_engine", "engine_boots_recorded_option", "cmos_debug_output",
            "trace_hub_status", "key_at_poll", "device_init", "pci_bus_driver", "boots"});
  ScenarioFastBoot f;
  if (v.contains("key_at_poll"))
    f.key_at_poll = static_cast<uint32_t>(
        std::max<uint64_t>(1, Number(v.at("key_at_poll"), path + ".key_at_poll", 100000)));
  if (v.contains("policy")) f.policy = ParsePolicy(v.at("policy"), path + ".policy");
  if (v.contains("service")) f.service = Flag(v.at("service"), path + ".service");
  if (v.contains("boot_engine")) f.boot_engine = Flag(v.at("boot_engine"), path + ".boot_engine");
  if (v.contains("engine_boots_recorded_option"))
    f.engine_boots_recorded_option =
        Flag(v.at("engine_boots_recorded_option"), path + ".engine_boots_recorded_option");
  // Tested after both flags are read, so their order in the JSON does not matter. boot_engine is
  // off by default, so setting this option alone fails.
  if (f.engine_boots_recorded_option && !f.boot_engine)
    Fail(path + ".engine_boots_recorded_option", "needs boot_engine");
  if (v.contains("cmos_debug_output"))
    f.cmos_debug_output =
        static_cast<uint8_t>(Number(v.at("cmos_debug_output"), path + ".cmos_debug_output", 255));
  if (v.contains("trace_hub_status"))
    f.trace_hub_status =
        static_cast<uint8_t>(Number(v.at("trace_hub_status"), path + ".trace_hub_status", 255));
  if (v.contains("pci_bus_driver")) f.pci_bus_driver = Flag(v.at("pci_bus_driver"), path + ".pci_bus_driver");
  if (v.contains("device_init")) {
    const json &list = v.at("device_init");
    if (!list.is_array()) Fail(path + ".device_init", "expected an array of {class, subclass, ms}");
    for (size_t i = 0; i < list.size(); ++i) {
      const std::string item = path + ".device_init[" + std::to_string(i) + "]";
      OnlyKeys(list[i], item, {"class", "subclass", "ms"});
      if (!list[i].contains("class") || !list[i].contains("ms")) Fail(item, "expected class and ms");
      ScenarioDeviceInit d;
      d.base_class = static_cast<uint8_t>(Number(list[i].at("class"), item + ".class", 255));
      if (list[i].contains("subclass"))
        d.subclass = static_cast<uint8_t>(Number(list[i].at("subclass"), item + ".subclass", 255));
      // The scenario gives milliseconds and the struct keeps microseconds: 250 becomes 250000. The
      // largest value, 100000, becomes 100000000, far within 64 bits.
      d.microseconds = Number(list[i].at("ms"), item + ".ms", 100000) * 1000;
      f.device_init.push_back(d);
    }
  }
  if (v.contains("boots")) {
    const json &list = v.at("boots");
    if (!list.is_array()) Fail(path + ".boots", "expected an array, one object per boot");
    // The order carries meaning: item i holds the changes for boot i + 1. A boot without changes
    // before one that has some needs an empty object to hold its place.
    for (size_t i = 0; i < list.size(); ++i)
      f.boots.push_back(ParseBoot(list[i], path + ".boots[" + std::to_string(i) + "]"));
  }
  return f;
}

}  // namespace sim
