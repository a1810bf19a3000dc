/*
 * Turns the scenario's fast-boot section into a running platform side: it fills the policy record
 * held by the provider, lets the provider take the previous boot's records from the variable
 * store, and then installs the drivers and services the scenario switches on. Machine builds this
 * object only for a scenario with such a section and keeps it in its Built state. The record
 * points into vectors of the same object, so these have to stay unchanged once it is filled.
 */
#include "platform_sim/machine/machine_fast_boot.h"

#include "platform_sim/cpu/cpu_sim.h"
#include "platform_sim/machine/machine_inputs.h"
#include "platform_sim/machine/machine_parts.h"
#include "platform_sim/platform.h"

namespace sim {

namespace {

constexpr uint8_t kCmosDebugOutputIndex = 3;
constexpr uint64_t kTraceHubStatusOffset = 0xE8;

// Only error statuses throw, and the exception carries the status; EFI warnings pass, since
// EFI_ERROR is false for them.
void Check(EFI_STATUS status, const std::string &what) {
  if (EFI_ERROR(status)) throw MachineError("fast_boot: " + what + " could not be installed", status);
}

}  // namespace

FastBootPlatform::FastBootPlatform(Platform &platform, PciBus &bus, const ScenarioFastBoot &scenario)
    : provider_(platform),
      service_(platform),
      device_init_(platform,
                   [&] {
                     // Converted inside the initializer list because device_init_ takes its costs
                     // at construction, before the constructor body runs.
                     std::vector<DeviceInitCost> costs;
                     for (const ScenarioDeviceInit &d : scenario.device_init)
                       costs.push_back({d.base_class, d.subclass, d.microseconds});
                     return costs;
                   }()),
      pci_bus_driver_(platform, bus) {
  const ScenarioFastBootPolicy &s = scenario.policy;
  FastBootPolicy &p = provider_.Policy();
  p.FastBootEnabled = s.enabled;
  p.CheckLastBootOption = s.check_last_boot_option;
  p.StorageConnectMode = s.storage_connect_mode;
  p.ConnectVideo = s.connect_video;
  p.UsbMode = s.usb_mode;
  // The entries are joined into one run of bytes, and the pointer is taken only after the last
  // insert, since growth can move the buffer.
  for (const auto &entry : s.usb_port_table)
    usb_port_table_.insert(usb_port_table_.end(), entry.begin(), entry.end());
  p.UsbPortTable = usb_port_table_.empty() ? nullptr : usb_port_table_.data();
  // Counts table entries, not the bytes of the joined table.
  p.UsbPortCount = static_cast<UINT8>(s.usb_port_table.size());
  p.EnablePs2Keyboard = s.enable_ps2_keyboard;
  p.EnableVendorDevices = s.enable_vendor_devices;
  p.InterruptPollTimeout = s.interrupt_poll_timeout;
  p.EnableSerialConsole = s.enable_serial_console;
  p.ConnectNetworkRecursive = s.connect_network_recursive;
  p.EnableNvme = s.enable_nvme;
  p.EnableUfs = s.enable_ufs;
  // Copied into a member first, as the record keeps only a pointer and a size.
  skip_classes_ = s.skip_class_list;
  p.SkipClassList = skip_classes_.empty() ? nullptr : skip_classes_.data();
  p.SkipClassListSize = skip_classes_.size();
  p.BootWithoutEngine = s.boot_without_engine;
  p.IgnoreResumeRule = s.ignore_resume_rule;
  p.ResumeCount = s.resume_count;
  // Runs after the scenario's values are in the record and before Install publishes the protocol.
  accepted_ = provider_.TakeBootRecords(platform.Variables());
  Check(provider_.Install(), "the fast-boot policy protocol");
  service_.InterruptAtCall(scenario.key_at_poll);
  if (scenario.service) Check(service_.Install(), "the fast-boot service");
  if (scenario.boot_engine)
    Check(service_.InstallBootEngine(scenario.engine_boots_recorded_option), "the boot engine");
  if (scenario.pci_bus_driver) Check(pci_bus_driver_.Install(), "the PCI bus driver");
  if (!scenario.device_init.empty()) Check(device_init_.Install(), "the device initialisation driver");
  platform.Cpu().SetCmos(1, kCmosDebugOutputIndex, scenario.cmos_debug_output);
  platform.Cpu().SetTraceHubByte(kTraceHubStatusOffset, scenario.trace_hub_status);
}

}  // namespace sim

namespace sim {

// The platform and the PCI bus must already be built, since both are dereferenced here.
void Machine::BuildFastBoot() {
  Built &b = *built_;
  if (inputs_.scenario.fast_boot)
    b.fast_boot = std::make_unique<FastBootPlatform>(*b.platform, *b.pci, *inputs_.scenario.fast_boot);
}

// Null when the scenario has no fast-boot section; the machine keeps ownership.
FastBootPlatform *Machine::FastBoot() {
  return built_->fast_boot.get();
}

}  // namespace sim
