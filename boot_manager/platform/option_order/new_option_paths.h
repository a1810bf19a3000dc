// The options the OS-loader policies created in this boot, remembered by the very FilePathList
// pointer of each new node so that the placement policy finds them again whatever happened to
// the list's order in between.
#pragma once

#include "firmware_support/uefi/device_path.h"

struct NewOptionPathList {
  const EFI_DEVICE_PATH_PROTOCOL **Paths;  // pool array, Capacity entries, Count used
  UINTN Count;
  UINTN Capacity;
};

extern NewOptionPathList gNewOptionPaths;

// Appends Path (a new node's FilePathList) in creation order; EFI_OUT_OF_RESOURCES when the
// array cannot grow (the option is then placed as any other).
EFI_STATUS RememberNewOption(NewOptionPathList *List, const EFI_DEVICE_PATH_PROTOCOL *Path);

// Frees the array; the list is empty again.
void ForgetNewOptions(NewOptionPathList *List);

void ResetNewOptionPaths();
