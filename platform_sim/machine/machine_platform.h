// The platform firmware a scenario's "platform" section adds around the two drivers: the console
// splitter and the console devices with the drivers that produce them, the LPC bridge's ISA
// devices, the boot engine, the DXE dispatcher's pending drivers, the GCD's tagged reserved
// ranges and the Driver#### / SysPrep#### options. It keeps what a report needs to say how the
// consoles came up and what the boot engine and the dispatcher did.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "firmware_support/uefi/base.h"
#include "platform_sim/boot/device_path_bytes.h"
#include "platform_sim/machine/machine_inputs.h"

namespace sim {

class ConsoleSplitter;
class FirmwareVolume;
class PciFunction;
class Platform;
struct BuiltMedium;

// One option the boot engine tried.
struct BootEngineAttempt {
  uint16_t option = 0;
  DevicePathBytes path;
  EFI_STATUS load_status = EFI_SUCCESS;
  std::optional<EFI_STATUS> start_status;  // absent when it did not load
};

// The file of the DXE volume the pending driver at `index` is.
EFI_GUID PendingDriverFile(size_t index);

class PlatformModels {
 public:
  // Builds every model the scenario's platform section names; throws MachineError for one the
  // platform refused.
  PlatformModels(Platform &platform, const MachineInputs &inputs, const std::vector<PciFunction *> &pci,
                 const std::vector<BuiltMedium> &media, FirmwareVolume &volume);
  ~PlatformModels();
  PlatformModels(const PlatformModels &) = delete;
  PlatformModels &operator=(const PlatformModels &) = delete;

  // Before step `step` runs (the step-progress call that precedes it).
  void BeforeStep(int step);
  // What SetDevicePolicy answered for each of the scenario's blocked files (empty until step 1).
  const std::vector<EFI_STATUS> &BlockStatuses() const { return block_statuses_; }

  // Null without consoles.
  const ConsoleSplitter *Splitter() const;
  // The ISA devices the LPC bridge's bus driver created, in order (whole paths).
  std::vector<DevicePathBytes> IsaDevicesCreated() const;
  const std::vector<BootEngineAttempt> &BootEngineAttempts() const { return boot_engine_attempts_; }
  int BootEngineRuns() const { return boot_engine_runs_; }
  // What each DXE services Dispatch() call returned, and the pending drivers' load and start.
  struct PendingDriverRun {
    std::string name;
    EFI_STATUS load_status = EFI_SUCCESS;
    std::optional<EFI_STATUS> start_status;
  };
  const std::vector<PendingDriverRun> &PendingDriverRuns() const { return pending_runs_; }

 private:
  struct Models;
  static void EFIAPI RunBootEngine();
  void BootFromBootOrder();
  DevicePathBytes ExpandShortForm(const DevicePathBytes &path) const;
  EFI_STATUS DispatchPending();

  Platform &platform_;
  const MachineInputs &inputs_;
  FirmwareVolume &volume_;
  std::unique_ptr<Models> models_;
  std::vector<BootEngineAttempt> boot_engine_attempts_;
  int boot_engine_runs_ = 0;
  bool pending_dispatched_ = false;
  bool dispatching_ = false;
  std::vector<PendingDriverRun> pending_runs_;
  std::vector<DevicePathBytes> blocked_paths_;
  std::vector<EFI_STATUS> block_statuses_;
};

// The Driver#### / SysPrep#### variables and their order variables the platform section asks
// for, with the paths of the disks' files as built.
std::vector<Variable> LoadOptionVariables(const ScenarioPlatform &platform,
                                          const std::vector<BuiltMedium> &media);

}  // namespace sim
