// The printf-style formatting of TVIO_SendDebugString: %S narrow text, %s wide text, %X/%x/%d/%u a
// 32-bit value (with optional 0 flag and width), %c a character, %% a percent sign.
#pragma once

#include <stdarg.h>

#include <string>

#include "flash_agent/agent_types.h"

// Formats into UTF-8.
std::string FormatDebugLine(const WCHAR16 *format, va_list arguments);
