// The ready-to-boot recorder that leaves "LastBoot" and "FastBootOption" behind for the next
// boot's fast-boot decision, and the two ways the records are dropped.
#pragma once

#include "firmware_support/uefi/system_table.h"

// TRUE when LoadOption is a valid load option of Size bytes whose LOAD_OPTION_ACTIVE bit is set.
BOOLEAN IsActiveOption(const UINT8 *LoadOption, UINTN Size);

// "LastBootFailed", when it exists, set to a UINT32 0 with the attributes it has.
void ResetLastBootFailed();

// Forgets that the fast path started an image, resets "LastBootFailed" and, when the policy
// says a "LastBoot" record was accepted, deletes it.
void ClearLastBoot();

// The ready-to-boot notification. A boot-menu choice drops the records. An existing "LastBoot"
// (exactly 38 bytes) is counted up and gets the policy's option number. Otherwise the first active
// option of BootOrder is recorded: a legacy one by "LastBoot" alone, a UEFI one only when
// "FastBootOption" could be written for it. A Boot#### that cannot be read ends the search; one
// that is malformed counts as inactive. Closes Event: it runs once per boot.
void EFIAPI RecordLastBoot(EFI_EVENT Event, void *Context);

// Puts RecordLastBoot in the ready-to-boot event group (the event stays registered either way).
// The status of creating the event; then EFI_UNSUPPORTED when the policy holds no accepted
// "LastBoot" record (there is nothing to boot fast this time), else EFI_SUCCESS.
EFI_STATUS RegisterLastBootRecorder();
