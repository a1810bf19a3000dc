// The boot manager with every step a no-op: the same driver entry, BDS entry and sequencer (the
// progress call before each step included), a table of 76 empty steps. Linked before the boot
// manager's library, it stands in for the real table, so a boot of this image costs the
// sequencer's share of a whole boot.
#include "boot_manager/step_list.h"
#include "boot_manager/step_table.h"

void EmptyStep() {}

#define BDS_EMPTY_STEP(Number, Step, Implemented) EmptyStep,
const BdsStep BdsStepTable[kBdsStepCount + 1] = {BDS_STEP_ROWS(BDS_EMPTY_STEP) NULL};
#undef BDS_EMPTY_STEP
