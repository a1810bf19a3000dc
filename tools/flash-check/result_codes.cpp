/*
 * Looks up a result code's row and falls back to fixed text.
 */
#include "tools/flash-check/result_codes.h"

#include "flash_agent/result_codes.h"

const char *ResultMeaning(uint32_t code) {
  const ResultCodeRow *row = FindResultCode(code);
  return row != nullptr ? row->Meaning : "unknown result code";
}
