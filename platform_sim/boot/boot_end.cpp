/*
 * Turns the record of how a boot ended into one readable sentence, which also serves as the
 * exception's what() text.
 */
#include "platform_sim/boot/boot_end.h"

#include <cstdio>
#include <utility>

namespace sim {

// The base is built first, so the text is made before the record is moved.
BootEnded::BootEnded(BootEndRecord record)
    : std::runtime_error(DescribeBootEnd(record)), record_(std::move(record)) {}

std::string DescribeBootEnd(const BootEndRecord &record) {
  char time[48];
  // 2104000 us prints as "2.104000 s".
  std::snprintf(time, sizeof time, "%llu.%06llu s", static_cast<unsigned long long>(record.time_us / 1000000),
                static_cast<unsigned long long>(record.time_us % 1000000));
  switch (record.kind) {
    case BootEndRecord::Kind::kOsHandOff:
      return "the operating system took over: " + record.image + " called " + record.service + " at " + time;
    case BootEndRecord::Kind::kWaitingForInput:
      return "waiting for input: " + record.image + " waits for a key (" + record.service +
             ") and the scripted key queue is empty, at " + time;
  }
  return "the boot ended";
}

}  // namespace sim
