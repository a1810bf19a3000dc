// The printf-style formatting of TVIO_SendDebugString: %S narrow text, %s wide text, %X/%x/%d/%u a
// 32-bit value (with optional 0 flag and width), %c a character, %% a percent sign.
#pragma once

#include <stdarg.h>

#include "flash_agent/agent_types.h"
#include "platform_sim/hwport/debug_log.h"

// Formats into UTF-8, as the characters of the line begun in `log`.
void FormatDebugLine(const WCHAR16 *format, va_list arguments, DebugLog *log);
