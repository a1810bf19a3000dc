// Everything a Machine is built from, as plain data in memory: the scenario and the bytes of
// every file it names (driver images, certificates, test applications). Reading the files is
// one step, building another, so a machine can be built again (Machine::Reset) without reading
// anything, and a tool that describes its machine in code fills a MachineInputs itself.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "firmware_support/uefi/base.h"
#include "firmware_support/uefi/system_table.h"
#include "platform_sim/machine/scenario.h"
#include "platform_sim/variables/variable_store.h"

namespace sim {

// The machine could not be read or built (a driver module is missing, the platform refused a
// scenario item): bad input rather than a boot outcome. what() names the item; status() is the
// status the platform gave, when it gave one.
class MachineError : public std::runtime_error {
 public:
  explicit MachineError(const std::string &what, std::optional<EFI_STATUS> status = std::nullopt)
      : std::runtime_error(what), status_(status) {}
  std::optional<EFI_STATUS> status() const { return status_; }

 private:
  std::optional<EFI_STATUS> status_;
};

// A driver of the scenario, as its file of the DXE volume.
struct MachineDriver {
  std::string file;          // the host module or the .efi file it came from
  bool pe_image = false;     // a PE/COFF image; otherwise the descriptor of a host module
  std::vector<UINT8> image;  // the volume file's bytes
  // A driver linked into this process (a fuzz target's instrumented build of it) rather than a
  // file: registered with every platform the machine builds as a native image, whose descriptor
  // becomes the volume file; `hii_package_list` stands in for its resource section.
  EFI_IMAGE_ENTRY_POINT native_entry = nullptr;
  std::vector<UINT8> hii_package_list = {};
};

struct MachineInputs {
  Scenario scenario;
  // Each scenario variable's data, row for row with scenario.variables (signature lists built).
  std::vector<Bytes> variable_data;
  // Variables from outside (a variable directory), loaded after the scenario's: they replace
  // scenario variables of the same name and GUID.
  std::vector<Variable> imported_variables;
  std::vector<MachineDriver> drivers;  // row for row with scenario.drivers
  // The bytes of each disk's files: disk_files[disk][file].
  std::vector<std::vector<std::vector<UINT8>>> disk_files;
  // Row for row with the disks: where a disk image or ESP directory is on the host (empty for a
  // disk of files).
  std::vector<std::string> disk_sources;
  // The bytes of each of scenario.platform.pending_drivers, row for row.
  std::vector<std::vector<UINT8>> pending_drivers;
  // The test application the scenario's built-in shell is (empty without one).
  std::vector<UINT8> built_in_shell_image;
};

// Where the files a scenario names are.
struct MachineFiles {
  std::string drivers_dir;  // NAME.so for each driver of the scenario
  // Boot the real binaries (NAME.efi in binaries_dir) through the PE/COFF loader instead.
  bool real_binaries = false;
  // The .efi files, test_apps/ (the test applications on disks) and the certificates a
  // signature list names.
  std::string binaries_dir;
  // The scenario file's directory: the base of the relative disk images and ESP directories it
  // names. Empty: the current directory.
  std::string scenario_dir;
};

// Where a disk image or ESP directory a scenario names is on the host.
std::string ResolveScenarioSource(const std::string &source, const MachineFiles &files);

// Reads every file the scenario names; throws MachineError naming the first missing one.
MachineInputs ReadMachineInputs(const Scenario &scenario, const MachineFiles &files);

}  // namespace sim
