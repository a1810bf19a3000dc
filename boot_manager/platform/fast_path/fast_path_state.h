// What the fast path keeps for the rest of the boot.
#pragma once

#include "firmware_support/uefi/base.h"

struct FastPathState {
  // The recorded image was started by the fast path itself (reported to the boot engine);
  // cleared when the boot records are dropped.
  BOOLEAN DirectBootStarted;
};

extern FastPathState gFastPath;
