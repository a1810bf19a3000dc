// The second device path of a firmware option: a hardware vendor node holding the device's
// identity string, so that another device at the same place does not take the option over.
#pragma once

#include "firmware_support/uefi/device_path.h"

inline constexpr EFI_GUID NameNodeGuid =
    FW_GUID(0x2D6447EF, 0x3BC9, 0x41A0, 0xAC, 0x19, 0x4D, 0x51, 0xD0, 0x1B, 0x4C, 0xE6);

// Whether Node (its length checked to hold the header) is a name node.
BOOLEAN IsNameNode(const EFI_DEVICE_PATH_PROTOCOL *Node);

// A pool block with the name node for Text (terminator included) and an end-of-path node; NULL
// when the text is empty or too long for one node. *Size: the path's bytes.
EFI_DEVICE_PATH_PROTOCOL *BuildNamePath(const CHAR16 *Text, UINTN Length, UINTN *Size);
