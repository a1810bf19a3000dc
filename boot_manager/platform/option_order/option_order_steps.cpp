#include "boot_manager/platform/option_order/option_order_steps.h"

// Not yet implemented: does nothing so far.
void SyncSetupItemVariable() {}

// Not yet implemented: does nothing so far.
void HideRealtekHttpOption() {}

// Not yet implemented: does nothing so far.
void AssignOptionTags() {}

// Not yet implemented: does nothing so far.
void SetAsideWindowsToGoOptions() {}

// Not yet implemented: does nothing so far.
void RestoreWindowsToGoOptions() {}

// Not yet implemented: does nothing so far.
void HideHttpUriOptions() {}

// Not yet implemented: does nothing so far.
void NumberNewOptions() {}

// Not yet implemented: does nothing so far.
void ApplyNewOptionPolicy() {}

// Not yet implemented: does nothing so far.
void SaveDefaultBootOrder() {}
