/*
 * Walks BootOrder without the boot option list: each distinct option is read, decoded in place and
 * booted before the next is read. A failed read or decode only skips that entry.
 */
#include "boot_manager/core/load_options/boot_order_fallback.h"

#include "boot_manager/core/load_options/boot_load_option.h"
#include "boot_manager/core/load_options/boot_order.h"
#include "boot_manager/core/load_options/load_option_format.h"
#include "firmware_support/pool.h"

void BootEachBootOrderEntry() {
  BootOrderEntries order;
  if (EFI_ERROR(ReadBootOrder(&order))) return;

  void *value = NULL;
  UINTN size = 0;
  for (UINTN i = 0; i < order.Count; ++i) {
    if (IsRepeatedBootOrderEntry(&order, i)) continue;
    const UINT16 number = order.Numbers[i];
    BootOptionName name;
    if (EFI_ERROR(ReadBootOptionVariable(number, LowercaseFallback::OnAnyFailure, name, &value, &size)))
      continue;
    LoadOptionFields option;
    if (!DecodeLoadOption(value, size, &option)) continue;
    if (option.FilePathList->Type == BBS_DEVICE_PATH) continue;
    // The path and data point into value, which the next read reuses, so they hold only for this
    // pass of the loop.
    BootLoadOption(option.FilePathList, number, const_cast<UINT8 *>(option.OptionalData),
                   static_cast<UINT32>(option.OptionalDataSize));
  }
  PoolFree(value);
  PoolFree(order.Numbers);
}
