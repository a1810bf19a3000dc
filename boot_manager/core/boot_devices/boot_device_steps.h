// Steps that find the boot devices of this boot and pair them with the load options.
#pragma once

#include "firmware_support/uefi/base.h"

// Builds the boot device list from load-file handles, file-system handles and legacy BBS entries.
void CollectBootDevices();

// Drops devices that a platform filter rejects.
void FilterBootDevices();

// Adds an option for the built-in shell when none exists and Secure Boot is off.
void AddBuiltInShellOption();

// Pairs existing options with present devices.
void MatchOptionsToDevices();

// Drops unmatched devices that sit on non-removable block media.
void DropFixedBlockDevices();

// Creates a firmware option for every device still unmatched.
void CreateOptionsForNewDevices();

// With Secure Boot on, deletes the built-in shell option.
void RemoveShellOptionUnderSecureBoot();

// The enumeration's part of step 44: the driver's HII strings registered, the built-in shell's
// load-file handle installed and an empty boot device list.
void ResetBootDeviceEnumeration();
