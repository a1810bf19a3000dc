// The trace hub's write log read back as the SyS-T string messages the firmware sent on its
// channel, as a debug host would decode them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform_sim/cpu/cpu_sim.h"

namespace sim {

struct TraceHubMessage {
  uint32_t header = 0;
  std::string text;          // the payload without its terminating zero
  bool well_formed = false;  // a string header with the length field, and the payload as long as it says
};

// Every message opened on the boot manager's channel (a marked time-stamped header write) up to
// its flag write; writes outside a message and on other channels are left out.
std::vector<TraceHubMessage> DecodeTraceHubMessages(const std::vector<MmioWrite> &writes);

}  // namespace sim
