// Host builds: the library's platform primitives reach the simulated machine's command port and
// host.
#include "flash_agent/platform_primitives.h"
#include "platform_sim/hwport/hwport_control.h"

bool PortWrite(UINT16 port, UINT32 value, UINT32 width, const UINT32 *registers) {
  return HWSIM_PortWrite(port, value, width, registers) != 0;
}

void NotifyHost(void *target, const UINT8 *record) {
  HWSIM_NotifyHost(target, record);
}
