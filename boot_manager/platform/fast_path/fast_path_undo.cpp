/*
 * Both hooks here have empty bodies and change no state.
 */
#include "boot_manager/platform/fast_path/fast_path_undo.h"

void RestoreUsbAfterFastBoot() {}

void UnregisterHiiStrings() {}
