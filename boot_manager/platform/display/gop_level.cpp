/*
 * Bounds the level stored in a "Setup" image by a maximum and only reports the decision, leaving
 * any writing to the caller.
 */
#include "boot_manager/platform/display/gop_level.h"

#include "firmware_support/memory.h"

GopLevelDecision DecideGopLevel(const UINT8 *Setup, UINTN SetupSize, UINT32 Maximum) {
  // The level ends at byte 3219 (3215 + 4), so a shorter image holds none.
  if (Setup == NULL || SetupSize < kSetupGopLevelOffset + sizeof(UINT32)) return {FALSE, FALSE, 0};
  const UINT32 stored = ReadUnaligned32(Setup + kSetupGopLevelOffset);
  // With a maximum of 3, a stored 5 gives level 3 and a rewrite; a stored 3 is kept.
  if (stored > Maximum) return {TRUE, TRUE, Maximum};
  return {TRUE, FALSE, stored};
}
