// What a scenario says about the identity of its boot devices, as the device models answer it:
// a disk's USB descriptors or ATA identify data, an NVMe controller's Identify data, network
// cards with their MAC, Wi-Fi network and the boot children a network stack makes, the names
// drivers give their controllers, a legacy BIOS with its BBS table and the built-in shell in the
// firmware volume.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform_sim/machine/text_codec.h"

namespace sim {

// The name a device's driver gives its controller through Component Name 2 ("en-US;en") or,
// with component_name 1, through the older Component Name ("eng").
struct ScenarioControllerName {
  std::string text;
  int component_name = 2;
};

// A USB device's descriptors: made from the fields, each replaceable by raw bytes as the device
// would return them (the model's parser refuses a damaged one, as a USB bus driver does).
struct ScenarioUsbStringDescriptor {
  uint16_t language = 0x0409;
  uint8_t index = 0;
  Bytes bytes;
};
struct ScenarioUsbDevice {
  uint16_t vendor_id = 0, product_id = 0;
  std::string manufacturer, product, serial;  // serial "": iSerialNumber 0
  std::optional<Bytes> device_descriptor, configuration_descriptor, languages;
  std::vector<ScenarioUsbStringDescriptor> strings;  // replace or add (language, index)
};

// A SATA or PATA disk's IDENTIFY DEVICE data behind the disk information protocol.
struct ScenarioAtaDisk {
  bool ahci = true;  // the interface GUID: AHCI, otherwise IDE
  std::string serial, model;
};

struct ScenarioDiskDevice {
  std::optional<ScenarioUsbDevice> usb;
  std::optional<ScenarioAtaDisk> ata;
  std::optional<ScenarioControllerName> controller_name;
};

// An NVMe controller's Identify Controller data.
struct ScenarioNvmeController {
  uint16_t vendor_id = 0;  // default: the PCI function's
  std::string serial, model;
};

// A boot child of a network card: PXE or HTTP over IPv4 or IPv6, a load-file handle whose path
// ends in the IP node (and for HTTP an empty URI node).
struct ScenarioNetworkBoot {
  bool http = false;
  bool ipv6 = false;
};

// A network card below its PCI function: the MAC handle (named by its driver), for Wi-Fi a
// Wi-Fi node below it, and the boot children.
struct ScenarioNetwork {
  std::array<uint8_t, 6> mac{};
  uint8_t if_type = 1;
  std::optional<std::string> wifi_ssid;
  std::optional<ScenarioControllerName> controller_name;
  std::vector<ScenarioNetworkBoot> boot;
};

struct ScenarioPciDevice {
  std::optional<ScenarioNvmeController> nvme;
  std::optional<ScenarioNetwork> network;
};

// An entry of the BBS table a compatibility support module hands out.
struct ScenarioBbsEntry {
  uint16_t device_type = 0;
  size_t pci_function = 0;  // index into Scenario::pci_functions: the entry's bus, device, function
  std::string description;  // empty: no description string
  uint16_t boot_priority = 0;
  int disk = -1;  // index into Scenario::disks whose whole-disk handle goes into IBV1/IBV2; -1: none
};
struct ScenarioLegacyBios {
  std::vector<ScenarioBbsEntry> entries;
};

// The built-in shell: a test application of the build stored in the DXE volume under the
// shell's file name.
struct ScenarioBuiltInShell {
  std::string image;
};

struct ScenarioDeviceModels {
  std::vector<ScenarioDiskDevice> disks;  // row for row with Scenario::disks
  std::vector<ScenarioPciDevice> pci;     // row for row with Scenario::pci_functions
  std::optional<ScenarioLegacyBios> legacy_bios;
  std::optional<ScenarioBuiltInShell> built_in_shell;
};

}  // namespace sim

// --- Reading them from a scenario (scenario_devices.cpp), called by ParseScenario.
namespace sim {

struct Scenario;
namespace scenario_fields {
class Object;
}

// The keys a disk item and a PCI item may carry for their device models.
const std::vector<std::string> &DiskDeviceKeys();
const std::vector<std::string> &PciDeviceKeys();
// The top-level sections: "legacy_bios", "built_in_shell".
const std::vector<std::string> &DeviceModelSections();

// Each right after its item was added to the scenario; throws ScenarioError naming the field.
void ParseDiskDevice(const scenario_fields::Object &item, Scenario &s);
void ParsePciDevice(const scenario_fields::Object &item, Scenario &s);
// Once every device is read, since the sections name devices.
void ParseDeviceModelSections(const scenario_fields::Object &top, Scenario &s);

}  // namespace sim
