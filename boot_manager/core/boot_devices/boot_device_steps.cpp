#include "boot_manager/core/boot_devices/boot_device_steps.h"

// Not yet implemented: does nothing so far.
void CollectBootDevices() {}

// Not yet implemented: does nothing so far.
void FilterBootDevices() {}

// Not yet implemented: does nothing so far.
void AddBuiltInShellOption() {}

// Not yet implemented: does nothing so far.
void MatchOptionsToDevices() {}

// Not yet implemented: does nothing so far.
void DropFixedBlockDevices() {}

// Not yet implemented: does nothing so far.
void CreateOptionsForNewDevices() {}

// Not yet implemented: does nothing so far.
void RemoveShellOptionUnderSecureBoot() {}
