/*
 * Turns the step rows into the table of step functions and proves their numbering at compile time.
 * BDS_STEP_ROWS is expanded twice, once for the functions and once for the numbers, so both arrays
 * have the same order.
 */
#include "boot_manager/step_table.h"

#include "boot_manager/bios_guard/bios_guard_steps.h"
#include "boot_manager/core/boot_devices/boot_device_steps.h"
#include "boot_manager/core/consoles/console_steps.h"
#include "boot_manager/core/handoff/handoff_steps.h"
#include "boot_manager/core/load_options/load_option_steps.h"
#include "boot_manager/core/memory_and_capsules/memory_capsule_steps.h"
#include "boot_manager/platform/boot_records/boot_record_steps.h"
#include "boot_manager/platform/connect_policies/connect_policy_steps.h"
#include "boot_manager/platform/display/display_steps.h"
#include "boot_manager/platform/option_order/option_order_steps.h"
#include "boot_manager/platform/os_loaders/os_loader_steps.h"
#include "boot_manager/platform/usb/usb_prep_steps.h"
#include "boot_manager/step_list.h"

void EmptyStep() {}

#define BDS_STEP_FUNCTION(Number, Step, Implemented) Step,
// Each row brings its own comma, which lets NULL follow as the end mark. Too few rows would leave
// further NULLs and end the sequence early without an error here; the assertion below catches
// that.
const BdsStep BdsStepTable[kBdsStepCount + 1] = {BDS_STEP_ROWS(BDS_STEP_FUNCTION) NULL};
#undef BDS_STEP_FUNCTION

namespace {
#define BDS_STEP_NUMBER(Number, Step, Implemented) Number,
constexpr UINTN kRowNumbers[] = {BDS_STEP_ROWS(BDS_STEP_NUMBER)};
#undef BDS_STEP_NUMBER
// A row added, dropped or moved shows up here rather than as a shifted boot.
constexpr bool RowsNumberedInOrder() {
  // Index 0 must hold 1, index 75 must hold 76.
  for (UINTN i = 0; i < sizeof(kRowNumbers) / sizeof(kRowNumbers[0]); ++i)
    if (kRowNumbers[i] != i + 1) return false;
  return sizeof(kRowNumbers) / sizeof(kRowNumbers[0]) == kBdsStepCount;
}
static_assert(RowsNumberedInOrder(), "BDS_STEP_ROWS must list steps 1 to 76 in order");
}  // namespace
