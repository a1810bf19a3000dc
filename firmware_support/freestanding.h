// The firmware's only view of the language runtime: fixed-width types and nothing else.
// Firmware translation units are compiled with FW_FIRMWARE_OBJECT defined; in them any use
// of the standard library namespace fails the build, so a host-only habit cannot slip into a
// driver that has no C++ runtime behind it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(FW_FIRMWARE_OBJECT)
#pragma GCC poison std
#endif
