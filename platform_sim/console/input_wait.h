// A program waiting for a key that nobody will press: the scripted key queue is empty, and a
// real machine would sit at the prompt for ever. The core tells this watch about every look at
// the console input that found no key; once a program has waited longer than any menu timeout
// on the virtual clock (or polled without the clock moving), or waits with nothing that could
// ever end the wait, the run ends with "waiting for input" instead of spinning.
#pragma once

#include <cstdint>
#include <string>

#include "firmware_support/uefi/base.h"

namespace sim {

class Platform;

class InputWait {
 public:
  // Longer than any boot menu's timeout; virtual time, so it costs nothing to reach.
  static constexpr uint64_t kPatienceUs = 600ull * 1000000;
  // Empty looks in a row with the clock standing still that end the wait as well.
  static constexpr uint64_t kPatiencePolls = 1000000;

  explicit InputWait(Platform &platform) : platform_(platform) {}

  // A look that found no key (ReadKeyStroke, CheckEvent on the key event).
  void NoKey(const char *service);
  // A wait for the key event that nothing else could end (no timer can fire).
  [[noreturn]] void WaitsForEver(const char *service);
  void KeyDelivered() {
    waiting_ = false;
    stillPolls_ = 0;
  }
  // True when `event` is the console input's key event (ConIn, ConIn's extended input).
  bool IsKeyEvent(EFI_EVENT event) const;

 private:
  [[noreturn]] void End(const char *service);
  bool ProgramRunning() const;

  Platform &platform_;
  bool waiting_ = false;     // looks found no key since the last key was read
  uint64_t firstUs_ = 0;     // the first of those looks
  uint64_t lastUs_ = 0;      // the latest look
  uint64_t stillPolls_ = 0;  // looks in a row at the same virtual time
};

}  // namespace sim
