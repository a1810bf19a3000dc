// A machine part that notes the boot devices as the platform holds them just before step 49
// collects them: the load-file and file-system handles with their paths and media, and the
// legacy BIOS's BBS entries.
#pragma once

#include <string>
#include <vector>

#include "platform_sim/machine/machine.h"

namespace bootsim {

class BootDeviceWatch : public sim::MachinePart {
 public:
  explicit BootDeviceWatch(sim::Platform &platform) : platform_(platform) {}
  void BeforeStep(int step) override;

  struct Device {
    EFI_HANDLE handle = nullptr;
    std::string kind;
    sim::DevicePathBytes path;
    std::string media;
  };
  const std::vector<Device> &Devices() const { return devices_; }
  bool Seen() const { return seen_; }

 private:
  sim::Platform &platform_;
  std::vector<Device> devices_;
  bool seen_ = false;
};

}  // namespace bootsim
