// The simulated machine: a DXE core's service tables (system table, boot services, runtime
// services, DXE services), its handle database, events, memory and images, and the platform
// behind them (variables, HOBs, status codes, processor, clock).
//
// Constructing a Platform builds a fresh machine and makes it Platform::Current(): the EFIAPI
// entry points of the tables find their state through it, so only one Platform may exist at a
// time. Destruction unloads the images, frees what the core still holds and, when asked,
// reports what the firmware left allocated.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "firmware_support/uefi/dxe_services.h"
#include "firmware_support/uefi/protocols/status_code.h"
#include "firmware_support/uefi/system_table.h"
#include "platform_sim/boot/configuration_tables.h"
#include "platform_sim/boot/controller_connect.h"
#include "platform_sim/boot/device_path_bytes.h"
#include "platform_sim/boot/events.h"
#include "platform_sim/boot/handle_database.h"
#include "platform_sim/boot/image_services.h"
#include "platform_sim/boot/memory_services.h"
#include "platform_sim/boot/misc_services.h"
#include "platform_sim/boot/misuse_log.h"
#include "platform_sim/cpu/virtual_clock.h"

namespace sim {

class CpuSim;
class VariableStore;
class RuntimeServices;
class GcdMemoryMap;
class DxeServices;
class HobBuilder;
class StatusCodeRecorder;
class PciBus;
class InputWait;

struct PlatformOptions {
  // Print the pool blocks and pages still allocated when the platform is destroyed.
  bool reportLeaksAtExit = false;
  // Put the simulated processor behind firmware_support/cpu_access.h.
  bool attachCpu = true;
};

class Platform {
 public:
  // The firmware vendor text and revision the system table starts with.
  static constexpr const char16_t *kInitialFirmwareVendor = u"Simulated Platform";
  static constexpr UINT32 kInitialFirmwareRevision = 0x00010000;

  Platform();
  explicit Platform(const PlatformOptions &options);
  ~Platform();
  Platform(const Platform &) = delete;
  Platform &operator=(const Platform &) = delete;

  // The machine the EFIAPI entry points serve; aborts when there is none.
  static Platform &Current();
  static Platform *CurrentOrNull();

  // --- Service tables.
  EFI_SYSTEM_TABLE *SystemTable() { return &systemTable_; }
  const EFI_SYSTEM_TABLE *SystemTable() const { return &systemTable_; }
  EFI_BOOT_SERVICES *BootServices() { return &bootServices_; }
  EFI_RUNTIME_SERVICES *RuntimeServicesTable() { return &runtimeServices_; }
  EFI_DXE_SERVICES *DxeServicesTable() { return &dxeServices_; }
  // Recomputes the system table's CRC32 (after FirmwareVendor or the tables changed).
  void UpdateSystemTableCrc();
  // Recomputes the header CRC32 of the boot services, runtime services and system tables, as
  // firmware that hooks a service does (tests that put stand-ins into the tables).
  void UpdateServiceTableCrcs();
  // The DXE core's own image handle: parent of the images the platform loads.
  EFI_HANDLE CoreImageHandle() const { return images_->CoreImage(); }

  // --- The core.
  MisuseLog &Misuse() { return misuse_; }
  EventManager &Events() { return *events_; }
  HandleDatabase &Handles() { return *handles_; }
  MemoryServices &Memory() { return *memory_; }
  ImageServices &Images() { return *images_; }
  ControllerConnector &Connector() { return *connector_; }
  ConfigurationTables &ConfigTables() { return *configTables_; }
  MiscServices &Misc() { return *misc_; }
  // Programs waiting for a key nobody will press (the console input's empty looks).
  InputWait &Input() { return *inputWait_; }

  // --- The platform behind it.
  VirtualClock &Clock() { return *clock_; }
  CpuSim &Cpu() { return *cpu_; }
  VariableStore &Variables() { return *variables_; }
  RuntimeServices &Runtime() { return *runtime_; }
  GcdMemoryMap &Gcd() { return *gcd_; }
  DxeServices &Dxe() { return *dxe_; }
  HobBuilder &Hobs() { return *hobs_; }
  StatusCodeRecorder &StatusCodes() { return *statusCodes_; }
  // PCI root bridges and functions; their handles appear once Pci().Publish() is called.
  PciBus &Pci() { return *pci_; }

  // --- Conveniences.
  EFI_STATUS InstallConfigurationTable(const EFI_GUID &guid, void *table) {
    return configTables_->Install(&guid, table);
  }
  void *FindConfigurationTable(const EFI_GUID &guid) const { return configTables_->Find(guid); }
  // Builds the HOB list and installs it and the DXE services table as configuration tables.
  EFI_STATUS PublishHobList();
  // Puts the status code protocol on a handle of its own.
  EFI_STATUS PublishStatusCodeProtocol();
  // A file LoadImage can read through `path`.
  void AddFile(const DevicePathBytes &path, std::vector<UINT8> bytes, UINT32 authenticationStatus = 0,
               bool fromFirmwareVolume = false);
  // An image whose entry point lives in this process; load it by buffer or by path.
  NativeImage RegisterNativeImage(const std::string &name, EFI_IMAGE_ENTRY_POINT entry,
                                  UINT16 subsystem = kSubsystemBootServiceDriver,
                                  std::vector<UINT8> hiiPackageList = {});
  // Loads (parent: the core image) and starts an image; returns the first failing status.
  EFI_STATUS LoadAndStart(const std::vector<UINT8> &buffer, const DevicePathBytes &path = {},
                          EFI_HANDLE *imageHandle = nullptr);
  // Everything still allocated from pool or pages, one line each.
  std::vector<std::string> Leaks() const { return memory_->Outstanding(); }

 private:
  PlatformOptions options_;
  std::u16string vendor_;
  EFI_SYSTEM_TABLE systemTable_{};
  EFI_BOOT_SERVICES bootServices_{};
  EFI_RUNTIME_SERVICES runtimeServices_{};
  EFI_DXE_SERVICES dxeServices_{};
  EFI_HANDLE statusCodeHandle_ = nullptr;

  MisuseLog misuse_;
  std::unique_ptr<VirtualClock> clock_;
  std::unique_ptr<CpuSim> cpu_;
  std::unique_ptr<VariableStore> variables_;
  std::unique_ptr<RuntimeServices> runtime_;
  std::unique_ptr<GcdMemoryMap> gcd_;
  std::unique_ptr<DxeServices> dxe_;
  std::unique_ptr<HobBuilder> hobs_;
  std::unique_ptr<StatusCodeRecorder> statusCodes_;
  std::unique_ptr<PciBus> pci_;

  std::unique_ptr<EventManager> events_;
  std::unique_ptr<MemoryServices> memory_;
  std::unique_ptr<HandleDatabase> handles_;
  std::unique_ptr<ImageServices> images_;
  std::unique_ptr<ControllerConnector> connector_;
  std::unique_ptr<ConfigurationTables> configTables_;
  std::unique_ptr<MiscServices> misc_;
  std::unique_ptr<InputWait> inputWait_;
};

}  // namespace sim
