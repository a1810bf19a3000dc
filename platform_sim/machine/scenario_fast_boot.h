// A scenario's fast-boot platform: the policy record the platform's fast-boot policy provider
// publishes (its boot-record fields come from the records the previous boot left), the fast-boot
// service and boot engine, the CMOS and trace-hub state the POST-code text depends on, and what
// changes from one boot of the scenario to the next when it is booted several times in a row.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "firmware_support/uefi/base.h"
#include "platform_sim/machine/text_codec.h"

namespace sim {

struct ScenarioFastBootPolicy {
  uint8_t enabled = 1;
  uint8_t check_last_boot_option = 0;
  uint8_t storage_connect_mode = 0;
  uint8_t connect_video = 0;
  uint8_t usb_mode = 1;
  std::vector<std::vector<uint8_t>> usb_port_table;  // 16-byte entries
  uint8_t enable_ps2_keyboard = 0;
  uint8_t enable_vendor_devices = 0;
  uint16_t interrupt_poll_timeout = 0;  // milliseconds
  uint8_t enable_serial_console = 0;
  uint8_t connect_network_recursive = 0;
  uint8_t enable_nvme = 0;
  uint8_t enable_ufs = 0;
  std::vector<uint8_t> skip_class_list;  // {base class, subclass} pairs
  uint8_t boot_without_engine = 1;
  uint8_t ignore_resume_rule = 0;
  uint32_t resume_count = 0;
};

struct ScenarioVariableChange {
  std::string name;  // UTF-8
  EFI_GUID guid{};
  uint32_t attributes = 0;
  Bytes data;  // empty: the variable is deleted
};

struct ScenarioPciMove {
  std::string device;  // a PCI function's name
  uint8_t to_device = 0;
};

// What is different when boot N of a run starts (N counts from 1).
struct ScenarioBootChanges {
  std::optional<uint32_t> boot_mode;
  // The fast-boot service reports a key at its Nth interrupt poll of this boot.
  std::optional<uint32_t> key_at_poll;
  std::vector<ScenarioVariableChange> variables;
  // Files removed from the ESP directory of a disk (paths from its root, "\" separated); the
  // directory is copied first, the scenario's own is never changed.
  std::vector<std::string> delete_files;
  std::vector<ScenarioPciMove> move_pci;
};

struct ScenarioDeviceInit {
  uint8_t base_class = 0;
  uint8_t subclass = 0xFF;  // 0xFF: any
  uint64_t microseconds = 0;
};

struct ScenarioFastBoot {
  ScenarioFastBootPolicy policy;
  bool service = true;
  bool boot_engine = false;
  bool engine_boots_recorded_option = false;
  uint8_t cmos_debug_output = 0;    // extended CMOS index 3
  uint8_t trace_hub_status = 0xFF;  // the hub's status byte; 0xFF: no hub
  // What starting a PCI function's driver costs in virtual time, by class: a stand-in for device
  // initialisation (USB enumeration, link training, spin-up), so that connecting less shows.
  std::vector<ScenarioDeviceInit> device_init;
  // PCI functions appear when their root bridge is first connected (a PCI bus driver enumerates
  // them), not when the machine is built: early handle snapshots then hold none, as on hardware.
  bool pci_bus_driver = false;
  // The fast-boot service reports a key at its Nth interrupt poll (a boot's own setting wins).
  std::optional<uint32_t> key_at_poll;
  std::vector<ScenarioBootChanges> boots;  // boots[0] for the first boot
};

// Parses the "fast_boot" member (`path` names it in messages); throws ScenarioError.
ScenarioFastBoot ParseScenarioFastBoot(const nlohmann::json &value, const std::string &path);

}  // namespace sim
