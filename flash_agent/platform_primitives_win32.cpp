// The Windows libraries' platform primitives: no port access from the OS side, no host to notify.
#include "flash_agent/platform_primitives.h"

bool PortWrite(UINT16 port, UINT32 value, UINT32 width, const UINT32 *registers) {
  return true;
}

void NotifyHost(void *target, const UINT8 *record) {}
