/*
 * Stores the lengths of the platform's record lists at each phase start, then turns a record's
 * index back into a phase by comparing it with those lengths.
 */
#include "platform_sim/machine/boot_timeline.h"

#include "platform_sim/boot/image_services.h"
#include "platform_sim/dxe/gcd_memory_map.h"
#include "platform_sim/dxe/status_code.h"
#include "platform_sim/platform.h"
#include "platform_sim/variables/runtime_services.h"
#include "platform_sim/variables/variable_store.h"

namespace sim {

void BootTimeline::Enter(BootPhase phase, Platform &platform) {
  // Values follow PhaseMark's field order; swapping two of the sizes would still compile.
  marks_.push_back({phase, platform.Handles().Records().size(), platform.StatusCodes().Reports().size(),
                    platform.Variables().Journal().size(), platform.Runtime().ResetLog().size(),
                    platform.Variables().Refused().size(), platform.Images().Records().size(),
                    platform.Events().GroupSignals().size(), platform.Gcd().Operations().size(),
                    platform.Runtime().ReadLog().size(),
                    platform.Clock().Microseconds()});
}

BootPhase BootTimeline::PhaseOf(size_t index, size_t PhaseMark::*field) const {
  BootPhase phase;
  for (const auto &m : marks_)
    if (m.*field <= index) phase = m.phase;
  return phase;
}

}  // namespace sim
