// The parts of a built machine, for the files that build them (machine.cpp, machine_disks.cpp).
#pragma once

#include <memory>
#include <string>
#include <vector>

// The layouts and GUIDs of the platform protocols the boot manager calls or watches.
#include "boot_manager/core/boot_manager_protocols.h"
#include "platform_sim/console/console_splitter.h"
#include "platform_sim/devices/firmware_volume.h"
#include "platform_sim/devices/media_devices.h"
#include "platform_sim/devices/pci.h"
#include "platform_sim/machine/machine.h"
#include "platform_sim/machine/machine_platform.h"
#include "platform_sim/machine/machine_fast_boot.h"
#include "platform_sim/measured_boot/measured_boot.h"
#include "platform_sim/platform.h"
#include "platform_sim/signature/signature_service.h"
#include "platform_sim/storage/disks.h"

namespace sim {

// The boot devices' models (machine_devices.cpp).
struct BootDeviceModels;
struct BootDeviceModelsDeleter {
  void operator()(BootDeviceModels *models) const;
};

// The nodes of a whole path without its end node (empty for a malformed path).
inline DevicePathBytes PathNodes(const EFI_DEVICE_PATH_PROTOCOL *path) {
  DevicePathBytes bytes = CopyDevicePath(path);
  if (bytes.size() >= 4) bytes.resize(bytes.size() - 4);
  return bytes;
}

// The platform's step-progress protocol: its only member is called before every step. The
// protocol is the first member, so `This` leads back to the machine.
struct StepProgressInstance {
  StepProgressProtocol protocol;
  Machine *machine;

  static void EFIAPI Thunk(StepProgressProtocol *This) {
    reinterpret_cast<StepProgressInstance *>(This)->machine->OnStepProgress();
  }
};

// The device path of a scenario disk as a whole: its PCI function's path and its bus node.
DevicePathBytes WholeDiskPath(const PciFunction &function, const ScenarioDisk &disk);

struct Machine::Built {
  // First: the devices below are taken down before the platform their handles are in.
  std::unique_ptr<sim::Platform> platform;
  // The system table's consoles from the start, as the core's console splitter gives them.
  std::unique_ptr<ConsoleSplitter> console;
  std::unique_ptr<PciBus> pci;
  std::vector<PciFunction *> pci_functions;
  std::unique_ptr<FirmwareVolume> dxe_volume;
  std::unique_ptr<MediaDevices> media_devices;
  std::unique_ptr<storage::Disks> disks;  // disk images and ESP directories, made on first use
  std::vector<BuiltMedium> media;
  std::unique_ptr<BootDeviceModels, BootDeviceModelsDeleter> device_models;
  std::unique_ptr<SignatureService> signature_service;
  std::unique_ptr<MeasuredBoot> measured_boot;
  std::unique_ptr<FastBootPlatform> fast_boot;      // the scenario's fast-boot platform, if any
  std::vector<std::unique_ptr<MachinePart>> parts;  // the tool's, in the order they were added
  std::vector<DevicePathBytes> dispatch_files;      // files loaded while the drivers are dispatched
  std::vector<DevicePathBytes> after_bds_files;     // files loaded once the BDS entry returned
  // Known places a device path can start with, and what the platform holds there.
  struct Origin {
    DevicePathBytes prefix;  // without its end node
    std::string text;
  };
  std::vector<Origin> origins;
  StepProgressInstance step_progress{};
  std::vector<uint8_t> platform_info;
  std::vector<UINT8> rom_layout_table;
  UINT8 boot_perf_stamp = 0;  // the stamp protocol has no members the boot manager calls
  std::vector<Variable> start_variables;
  BootRecord record;
  std::unique_ptr<PlatformModels> models;  // after the disks and protocols it builds on

  void AddOrigin(const EFI_DEVICE_PATH_PROTOCOL *path, std::string text) {
    DevicePathBytes prefix = PathNodes(path);
    if (!prefix.empty()) origins.push_back({std::move(prefix), std::move(text)});
  }
  void InstallOnNewHandle(const EFI_GUID &guid, void *interface, const std::string &what) {
    EFI_HANDLE handle = nullptr;
    const EFI_STATUS s =
        platform->Handles().InstallProtocolInterface(&handle, &guid, EFI_NATIVE_INTERFACE, interface);
    if (EFI_ERROR(s)) throw MachineError("protocols." + what + ": could not be installed", s);
  }
};

}  // namespace sim
