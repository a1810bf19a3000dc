// How a boot ends when a loader, not the firmware, ends it: the operating system takes over
// (a successful ExitBootServices), or a program waits for a key nobody will press. Thrown from
// the service the program called, through its frames, to the machine that runs the boot; what
// it records is what a report says of the end.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace sim {

struct BootEndRecord {
  enum class Kind { kOsHandOff, kWaitingForInput };
  Kind kind = Kind::kOsHandOff;
  std::string image;     // the program that ended it
  std::string service;   // what it called: "ExitBootServices", "WaitForEvent(ConIn.WaitForKey)" ...
  uint64_t time_us = 0;  // on the virtual clock
};

class BootEnded : public std::runtime_error {
 public:
  explicit BootEnded(BootEndRecord record);
  const BootEndRecord &record() const { return record_; }

 private:
  BootEndRecord record_;
};

// "the operating system took over: vmlinuz called ExitBootServices at 2.104 s" and the like.
std::string DescribeBootEnd(const BootEndRecord &record);

}  // namespace sim
