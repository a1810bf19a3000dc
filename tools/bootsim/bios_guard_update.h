// The scenario's BIOS Guard update: the platform side (BIOS firmware-management instance, SMM
// validation handler, BIOS Guard configuration and memory, simulated SPI flash) installed before
// the drivers, and the image handed to the instance's SetImage before a step of the BDS phase,
// as the platform's capsule processing would hand it.
#pragma once

#include <memory>
#include <vector>

#include "platform_sim/bios_guard/bios_fmp_instance.h"
#include "platform_sim/bios_guard/bios_guard_machine.h"
#include "platform_sim/bios_guard/smm_validation_handler.h"
#include "platform_sim/machine/machine.h"
#include "platform_sim/machine/scenario.h"
#include "platform_sim/platform.h"
#include "tools/bootsim/report.h"

namespace bootsim {

// The _ORVPFAT image the scenario describes.
std::vector<uint8_t> BuildBiosGuardImage(const sim::ScenarioBiosGuard &scenario);

class BiosGuardUpdate {
 public:
  BiosGuardUpdate(sim::Platform &platform, const sim::ScenarioBiosGuard &scenario, uint32_t boot_mode);

  // Publishes the platform's protocols; EFI status of the first that fails.
  EFI_STATUS Publish();
  // Hands the image to SetImage and records what happened in `record`. A platform reset that
  // BIOS Guard asks for is recorded and passed on.
  void HandOver(BiosGuardRecord &record);
  // Flash size and digest into `record` (also after a reset).
  void Finish(BiosGuardRecord &record) const;
  const std::vector<uint8_t> &Flash() const { return machine_.Flash(); }

 private:
  void RecordRuns(BiosGuardRecord &record) const;

  sim::Platform &platform_;
  std::vector<uint8_t> image_;
  std::vector<std::vector<uint8_t>> package_digests_;  // per package slot of the image
  std::vector<std::string> package_regions_;
  sim::SmmValidationHandler smm_;
  sim::BiosGuardMachine machine_;
  sim::BiosFmpInstance fmp_;
};

// The update as a part of the machine (built again with it on every reset): the platform side
// published with the machine, the image handed over before the scenario's step, and the record
// of what happened.
class BiosGuardPart : public sim::MachinePart {
 public:
  // Throws sim::MachineError when the platform's protocols cannot be installed.
  BiosGuardPart(sim::Platform &platform, const sim::Scenario &scenario);
  void BeforeStep(int step) override;
  BiosGuardUpdate &Update() { return update_; }
  BiosGuardRecord &Record() { return record_; }

 private:
  BiosGuardUpdate update_;
  BiosGuardRecord record_;
};

}  // namespace bootsim
