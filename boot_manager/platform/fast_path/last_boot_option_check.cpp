/*
 * Checks that the first active boot option still agrees with the recorded one.
 * ConfirmLastBootOption reads the boot order, lets FindFirstActive pick the option, and compares
 * path tails only when the numbers differ. With a record of 5 and an order of 3, 1 where 3 is
 * inactive, option 1 is compared by path, and a match changes LastBootOption to 1.
 */
#include "boot_manager/platform/fast_path/last_boot_option_check.h"

#include "boot_manager/core/load_options/boot_option_variable.h"
#include "boot_manager/core/load_options/boot_order.h"
#include "boot_manager/core/load_options/load_option_format.h"
#include "boot_manager/core/variables/read_variable.h"
#include "boot_manager/platform/boot_records/boot_records_state.h"
#include "boot_manager/platform/boot_records/last_boot_recorder.h"
#include "boot_manager/platform/fast_path/path_tail_match.h"
#include "boot_manager/platform/fast_path/recorded_boot.h"
#include "firmware_support/pool.h"

namespace {

struct FirstActive {
  UINT16 Number;
  void *Option;  // pool
  UINTN Size;
};

// The first active option of Order; EFI_UNSUPPORTED when none is.
EFI_STATUS FindFirstActive(const BootOrderEntries &Order, FirstActive *Found) {
  void *option = NULL;
  UINTN size = 0;
  for (UINTN i = 0; i < Order.Count; ++i) {
    BootOptionName name;
    FormatBootOptionName(Order.Numbers[i], HexDigits::Upper, name);
    // One buffer and size pair serves every read, so a single free suffices on the ways out that
    // find nothing.
    const EFI_STATUS status = ReadVariableInto(name, &EFI_GLOBAL_VARIABLE_GUID, NULL, &size, &option);
    if (EFI_ERROR(status)) {
      PoolFree(option);
      return status;
    }
    if (IsActiveOption(static_cast<const UINT8 *>(option), size)) {
      *Found = {Order.Numbers[i], option, size};
      // The buffer now belongs to the caller, which frees it after the comparison.
      return EFI_SUCCESS;
    }
  }
  PoolFree(option);
  return EFI_UNSUPPORTED;
}

}  // namespace

EFI_STATUS ConfirmLastBootOption() {
  FastBootPolicy *policy = gBootRecords.Policy;
  if (policy == NULL || policy->CheckLastBootOption == 0) return EFI_SUCCESS;
  BootOrderEntries order = {};
  EFI_STATUS status = ReadBootOrder(&order);
  if (EFI_ERROR(status)) return status;
  if (order.Count == 0) {
    PoolFree(order.Numbers);
    return EFI_SUCCESS;
  }
  FirstActive first = {};
  status = FindFirstActive(order, &first);
  PoolFree(order.Numbers);
  if (EFI_ERROR(status)) return status;

  if (first.Number != policy->LastBootOption) {
    LoadOptionFields fields;
    // Stands unless the option both decodes and matches; the decode must come first, as it fills
    // in the path to compare.
    status = EFI_UNSUPPORTED;
    if (DecodeLoadOption(static_cast<const UINT8 *>(first.Option), first.Size, &fields) &&
        PathTailMatches(RecordedBootPath(), fields.FilePathList)) {
      policy->LastBootOption = first.Number;
      status = EFI_SUCCESS;
    }
  }
  PoolFree(first.Option);
  return status;
}
