/*
 * Keeps a growing array of path pointers for newly created options; the paths themselves are not
 * copied.
 */
#include "boot_manager/platform/option_order/new_option_paths.h"

#include "firmware_support/memory.h"
#include "firmware_support/pool.h"

NewOptionPathList gNewOptionPaths;

EFI_STATUS RememberNewOption(NewOptionPathList *List, const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (List->Count == List->Capacity) {
    // Capacity goes 0, 4, 8, 16, so most appends need no reallocation.
    const UINTN capacity = List->Capacity == 0 ? 4 : List->Capacity * 2;
    void *grown =
        PoolRealloc(List->Capacity * sizeof(List->Paths[0]), capacity * sizeof(List->Paths[0]), List->Paths);
    // Returning before any field changes keeps Paths, Count and Capacity consistent with each
    // other.
    if (grown == NULL) return EFI_OUT_OF_RESOURCES;
    List->Paths = static_cast<const EFI_DEVICE_PATH_PROTOCOL **>(grown);
    List->Capacity = capacity;
  }
  List->Paths[List->Count++] = Path;
  return EFI_SUCCESS;
}

void ForgetNewOptions(NewOptionPathList *List) {
  PoolFree(List->Paths);
  *List = {};
}

void ResetNewOptionPaths() {
  // This clears the fields without freeing the array, unlike ForgetNewOptions.
  ZeroBytes(&gNewOptionPaths, sizeof(gNewOptionPaths));
}
