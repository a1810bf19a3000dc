/*
 * Appends the user's own disks to a scenario before its machine is built. It finds the first SATA
 * controller among the PCI functions, works out the first port after the disks already there, and
 * adds the images and then the ESP directory on consecutive ports.
 */
#include "tools/bootsim/extra_disks.h"

#include <filesystem>

namespace bootsim {

namespace {

constexpr uint8_t kSataClass = 0x01, kSataSubclass = 0x06;
constexpr unsigned kSataPorts = 32;  // an AHCI controller's ports

// Relative paths on a command line are from the current directory, not from the scenario file.
std::string Absolute(const std::string &path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute.string();
}

}  // namespace

void AddExtraDisks(sim::Scenario &scenario, const std::vector<std::string> &images,
                   const std::optional<std::string> &esp_directory) {
  // With nothing to add, a scenario without a SATA controller is still accepted.
  if (images.empty() && !esp_directory) return;
  // The list's size, one past the last index, stands for "not found".
  size_t controller = scenario.pci_functions.size();
  for (size_t i = 0; i < scenario.pci_functions.size(); ++i) {
    const auto &f = scenario.pci_functions[i];
    if (!f.is_bridge && f.class_code == kSataClass && f.subclass == kSataSubclass) {
      controller = i;
      break;
    }
  }
  if (controller == scenario.pci_functions.size())
    throw ExtraDiskError(
        "the scenario has no SATA controller (PCI class 0x01, subclass 0x06) to attach --disk or "
        "--esp to");
  unsigned port = 0;
  // Only the highest used port counts, and gaps are not filled: disks on ports 0 and 3 put the
  // first new one on port 4.
  for (const auto &d : scenario.disks)
    if (d.pci_function == controller && !d.usb && !d.nvme && d.port >= port) port = d.port + 1u;

  auto add = [&](sim::ScenarioDisk::Kind kind, const std::string &source, const std::string &name) {
    // Checking before the cast below keeps the port within 0 to 31, so narrowing it to eight bits
    // loses nothing.
    if (port >= kSataPorts)
      throw ExtraDiskError("the SATA controller \"" + scenario.pci_functions[controller].name +
                           "\" has no free port for " + source);
    sim::ScenarioDisk disk;
    disk.kind = kind;
    disk.source = Absolute(source);
    disk.name = name;
    disk.pci_function = controller;
    disk.usb = false;
    disk.port = static_cast<uint8_t>(port++);
    disk.removable = false;
    scenario.disks.push_back(disk);
  };
  for (size_t i = 0; i < images.size(); ++i)
    add(sim::ScenarioDisk::Kind::kImageFile, images[i], "disk" + std::to_string(i + 1));
  if (esp_directory) add(sim::ScenarioDisk::Kind::kEspDirectory, *esp_directory, "esp");
}

}  // namespace bootsim
