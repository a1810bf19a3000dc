// The variable read every boot manager step uses.
#pragma once

#include "firmware_support/uefi/system_table.h"

// Reads Name/Guid into *Buffer, growing it when the value does not fit. A NULL *Buffer starts
// with *Size 0. On EFI_BUFFER_TOO_SMALL the old buffer is freed and one of the reported size is
// allocated (EFI_OUT_OF_RESOURCES, *Buffer NULL and *Size 0 when that fails) and the read is
// repeated. A caller that loops may hand back the previous buffer and size; the buffer is only
// replaced when the next value does not fit. The caller frees *Buffer.
EFI_STATUS ReadVariableInto(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *Size,
                            void **Buffer);
