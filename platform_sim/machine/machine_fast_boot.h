// The platform side of fast boot on a built machine (built by machine_fast_boot.cpp): the policy provider
// (its record filled from the scenario and from the records the previous boot left in the variable store),
// the fast-boot service and boot engine, and the extended-CMOS byte and trace-hub status the POST-code text
// depends on.
#pragma once

#include <memory>
#include <vector>

#include "platform_sim/fast_boot/device_init_driver.h"
#include "platform_sim/fast_boot/fast_boot_policy_provider.h"
#include "platform_sim/fast_boot/fast_boot_service.h"
#include "platform_sim/fast_boot/pci_bus_driver.h"
#include "platform_sim/machine/scenario_fast_boot.h"

namespace sim {

class Platform;

class FastBootPlatform {
 public:
  // Throws MachineError when a protocol cannot be installed.
  FastBootPlatform(Platform &platform, PciBus &bus, const ScenarioFastBoot &scenario);

  FastBootPolicyProvider &Provider() { return provider_; }
  FastBootService &Service() { return service_; }
  const DeviceInitDriver &DeviceInit() const { return device_init_; }
  // Whether the provider accepted a record of the previous boot.
  bool RecordAccepted() const { return accepted_; }

 private:
  FastBootPolicyProvider provider_;
  FastBootService service_;
  DeviceInitDriver device_init_;
  PciBusDriver pci_bus_driver_;
  std::vector<uint8_t> skip_classes_;
  std::vector<uint8_t> usb_port_table_;
  bool accepted_ = false;
};

}  // namespace sim
