// What each of the flash agent's result codes means, for reports.
#pragma once

#include <stdint.h>

// The meaning of `code`, or "unknown result code" for a value the library does not return.
const char *ResultMeaning(uint32_t code);
