// The GOP level kept in "Setup": where it sits and how the platform's maximum bounds it.
#pragma once

#include "firmware_support/uefi/base.h"

// The level is a UINT32 at this byte offset of "Setup".
inline constexpr UINTN kSetupGopLevelOffset = 3215;

struct GopLevelDecision {
  // FALSE: the value read is too short to hold the level; nothing is to be done.
  BOOLEAN HasLevel;
  // The stored level exceeded the maximum: "Setup" is to be written back holding Level.
  BOOLEAN RewriteSetup;
  // The level the platform is to run at.
  UINT32 Level;
};

GopLevelDecision DecideGopLevel(const UINT8 *Setup, UINTN SetupSize, UINT32 Maximum);
