// A machine built from a MachineInputs: the simulated platform with the scenario's PCI devices,
// disks, DXE firmware volume, HOBs (or the tables that stand in for them), platform protocols,
// variables and signature service; and the boot a DXE core would run on it: the scenario's
// drivers dispatched from the volume, the BDS Entry called, the scenario's files loaded.
//
// The machine keeps what a report needs to say what happened: the platform's own records (its
// handle database, status codes, variable journal, reset log) with a timeline of the boot's
// phases over them, what each dispatch and load returned, and the security calls as they
// happen. Reset() brings it back to the state it was built in, for repeated boots.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform_sim/boot/boot_end.h"
#include "platform_sim/boot/device_path_bytes.h"
#include "platform_sim/boot/security_calls.h"
#include "platform_sim/machine/boot_timeline.h"
#include "platform_sim/machine/fixed_memory.h"
#include "platform_sim/machine/machine_inputs.h"

namespace sim {

class Platform;
class ConsoleSplitter;
class FirmwareVolume;
class MeasuredBoot;
class FastBootPlatform;
class PciFunction;
class PlatformModels;
class SignatureService;
namespace storage {
struct EspDirectoryDisk;
}

// A disk as built: its block device's path and the paths of its files.
struct BuiltMedium {
  DevicePathBytes path;
  std::vector<DevicePathBytes> files;  // row for row with the scenario disk's files
};

struct DriverDispatch {
  EFI_HANDLE image = nullptr;  // null when it did not load
  EFI_STATUS load_status = EFI_SUCCESS;
  std::optional<EFI_STATUS> start_status;  // absent when the image did not load
};

struct FileLoad {
  DevicePathBytes path;
  EFI_STATUS load_status = EFI_SUCCESS;
  std::optional<EFI_STATUS> start_status;  // absent when the image did not load
};

// What the boot did, as the machine saw it from outside the drivers.
struct BootRecord {
  std::vector<DriverDispatch> drivers;  // row for row with the scenario's drivers, as far as it got
  std::vector<FileLoad> dispatch_loads;
  std::vector<FileLoad> after_bds_loads;  // loaded once the BDS entry returned
  bool all_started = true;
  bool bds_found = false;         // an EFI_BDS_ARCH_PROTOCOL was installed and its Entry called
  bool security_present = false;  // a driver installed the Security2 protocol
  int progress_calls = 0;         // calls of the platform's step-progress protocol
  BootTimeline timeline;
  // What the machine did in the boot's place, or how the boot ended, in order.
  std::vector<std::string> notes;
  // Set when a program ended the boot: an operating system took over, or it waits for input.
  std::optional<BootEndRecord> end;
};

// A platform part a tool adds to the machine, for a piece of its scenario the machine does not
// build itself: built with the machine after its platform protocols and before the drivers
// (again on every Reset), and told before each step of the boot phase.
class MachinePart {
 public:
  virtual ~MachinePart() = default;
  // Before step `step` runs (the platform's step-progress call that precedes it).
  virtual void BeforeStep(int step) { (void)step; }
};
using MachinePartBuilder = std::function<std::unique_ptr<MachinePart>(Platform &platform)>;

class Machine {
 public:
  // Builds the machine; throws MachineError for an item the platform refused.
  explicit Machine(MachineInputs inputs);
  ~Machine();
  Machine(const Machine &) = delete;
  Machine &operator=(const Machine &) = delete;

  // The state the machine was built in, again: a fresh platform built from the same inputs (no
  // file is read), with the same device paths and memory places, and the observers kept. What
  // a boot recorded is gone.
  void Reset();

  const MachineInputs &Inputs() const { return inputs_; }
  sim::Platform &Platform();

  // --- What was built.
  const DevicePathBytes &FirmwareVolumePath() const;
  FirmwareVolume &DxeVolume();
  // The path LoadImage is given for a scenario driver: its file of the DXE volume.
  DevicePathBytes DriverFilePath(size_t driver) const;
  PciFunction &PciFunctionAt(size_t index);
  const std::vector<BuiltMedium> &Media() const;
  // The variables as built, in store order.
  const std::vector<Variable> &StartVariables() const;
  // The platform's measured-boot services; null until the boot installed them, or without them.
  MeasuredBoot *MeasuredBootServices();
  // The scenario's fast-boot platform (policy, service, engine); null without one.
  FastBootPlatform *FastBoot();
  SignatureService &Signatures();
  // The platform firmware the scenario's platform section adds (consoles, boot engine, ...).
  PlatformModels &Models();
  // The system table's consoles: the screen a user would have seen.
  const ConsoleSplitter &Console() const;
  // What the platform holds where `path` points: the longest built path it starts with ("PCI
  // device", "removable media", "trusted firmware volume" ...), "unknown", "none" for NULL,
  // "malformed path".
  std::string OriginOf(const EFI_DEVICE_PATH_PROTOCOL *path) const;

  // Adds a part, built at once and on every Reset(); the builder may throw MachineError.
  void AddPart(MachinePartBuilder builder);
  // The parts in the order they were added.
  MachinePart &Part(size_t index);

  // --- Observation. Kept over Reset().
  // Every call the core makes into the security protocols, with the driver's verdict.
  void ObserveSecurityCalls(SecurityObserver observer);
  const BootRecord &Record() const;

  // --- The boot. Boot() runs the stages below in order, as far as they go; a reset, a halt or
  // a fault of the processor or an image ends it with a note.
  void Boot();
  // As the DXE dispatcher does: each driver from its volume file, with the file's bytes in hand.
  void DispatchDrivers();
  // The scenario's measured-boot services, as a TCG driver dispatched after the drivers would.
  void InstallMeasuredBoot();
  // The files a scenario loads while the drivers are dispatched, or once the BDS entry returned
  // (boot policy TRUE, as for a boot option; judged as after end of DXE only when the boot
  // manager's steps signalled it).
  void LoadDispatchFiles();
  void LoadAfterBdsFiles();
  // Calls the BDS Entry when a driver installed the architectural protocol.
  void RunBdsEntry();
  // For a tool that runs the image security driver without a boot manager; a boot never gives
  // them in the boot manager's place. Variables ready: the signal protocol installed on a handle of its own
  // and removed again, unless an install of it was seen before. True when the machine gave it.
  bool SignalVariablesReady();
  // End of DXE: the event group signalled, unless it was signalled before. True when the
  // machine gave it.
  bool SignalEndOfDxe();

 private:
  struct Built;
  friend struct StepProgressInstance;
  void Build();
  void BuildVariables();
  void BuildPci();
  void BuildDisks();
  void BuildDevices();
  void AddBuiltInShellFile();
  void BuildFirmwareVolume();
  void BuildHobs();
  void InstallPlatformProtocols();
  void AddPendingDriverFiles();
  void BuildPlatformModels();
  void BuildFastBoot();  // machine_fast_boot.cpp
  void OnStepProgress();

  MachineInputs inputs_;
  SecurityObserver security_observer_;
  std::vector<MachinePartBuilder> part_builders_;
  // Memory whose simulated address a report shows (the DXE volume): at a fixed place, and kept
  // over Reset(), so the machine looks the same in every run and after a reset.
  FixedMemory dxe_volume_memory_;
  // The disks made of ESP directories, row for row with the scenario's disks (null for others):
  // read once and attached again on every Reset(), as no boot changes them.
  std::vector<std::shared_ptr<const storage::EspDirectoryDisk>> esp_disks_;
  std::unique_ptr<Built> built_;
};

}  // namespace sim
