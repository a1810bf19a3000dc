// The platform primitives of the region pass: a port write (a software SMI when the port is the
// command port) and the notification of the host with each command record. The Windows libraries
// keep them without effect, as they have no port access from the OS side; host builds reach the
// simulated machine's command port and host through them.
#pragma once

#include "flash_agent/agent_types.h"

// The registers are seven values: the second is the block descriptor's physical address, the third 0.
bool PortWrite(UINT16 port, UINT32 value, UINT32 width, const UINT32 *registers);
void NotifyHost(void *target, const UINT8 *record);
