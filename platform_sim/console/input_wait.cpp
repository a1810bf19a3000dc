/*
 * Measures how long a started image has gone without a key and ends the run by throwing BootEnded
 * with the image's name, the service and the virtual time.
 */
#include "platform_sim/console/input_wait.h"

#include "platform_sim/boot/boot_end.h"
#include "platform_sim/platform.h"

namespace sim {

bool InputWait::ProgramRunning() const {
  return platform_.Images().RunningImage() != platform_.CoreImageHandle();
}

bool InputWait::IsKeyEvent(EFI_EVENT event) const {
  const EFI_SYSTEM_TABLE *st = platform_.SystemTable();
  return event != nullptr && st->ConIn != nullptr && event == st->ConIn->WaitForKey;
}

void InputWait::End(const char *service) {
  const EFI_HANDLE running = platform_.Images().RunningImage();
  throw BootEnded({BootEndRecord::Kind::kWaitingForInput, platform_.Images().ImageName(running), service,
                   platform_.Clock().Microseconds()});
}

void InputWait::NoKey(const char *service) {
  if (!ProgramRunning()) return;
  const uint64_t now = platform_.Clock().Microseconds();
  if (!waiting_) {
    waiting_ = true;
    firstUs_ = now;
  }
  // Looks at 5, 5 and 9 microseconds give counts of 1, 2 and 1: any movement of the clock restarts
  // this count, while firstUs_ stays put until a key is delivered.
  stillPolls_ = now == lastUs_ ? stillPolls_ + 1 : 1;
  lastUs_ = now;
  if (now - firstUs_ > kPatienceUs || stillPolls_ > kPatiencePolls) End(service);
}

void InputWait::WaitsForEver(const char *service) {
  End(service);
}

}  // namespace sim
