// The fast-boot part of a boot report: which path the boot took and why, the boot records the
// boot manager wrote, the POST codes and trace-hub messages in order, the interrupt polls, and the
// simulated time from the BDS entry to the start of the boot loader.
//
// The simulator cannot look inside the driver (the real .efi runs as well as the host module), so
// the report is built from what the platform saw: the decision's inputs as step 20 began (the
// policy record, the variables and the boot mode the checks read) and what happened during the
// step (progress codes, service and engine calls, images started, variable writes).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform_sim/machine/machine.h"
#include "tools/bootsim/fast_boot_record.h"
#include "tools/bootsim/report.h"

namespace bootsim {

// Watches the boot for the report: the decision's inputs when step 20 begins, the clock at each
// step. Added by bootsim to a machine whose scenario has a fast_boot platform.
class FastBootWatch : public sim::MachinePart {
 public:
  FastBootWatch(sim::Platform &platform, const sim::Scenario &scenario);
  void BeforeStep(int step) override;

  // The record, once the boot is over.
  FastBootRecord Collect(sim::Machine &machine, const sim::BootTimeline &timeline) const;

 private:
  sim::Platform &platform_;
  const sim::Scenario &scenario_;
  std::vector<uint64_t> step_start_us_;  // [step - 1]
  std::string decision_;
  std::optional<uint32_t> boot_flow_;
};

void WriteFastBootText(std::ostream &out, const FastBootRecord &record);
nlohmann::ordered_json FastBootJson(const FastBootRecord &record);

}  // namespace bootsim
