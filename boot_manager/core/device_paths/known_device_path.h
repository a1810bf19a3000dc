// The device-path test every boot manager step applies to paths from outside.
#pragma once

#include "firmware_support/uefi/device_path.h"

// The most bytes a path may span, end node included.
inline constexpr UINTN kKnownDevicePathMaxSize = 0x10000;

// EFI_SUCCESS when walking Path reaches an end-of-path node (0x7F/0xFF) through nodes of at
// least 4 bytes whose types are 1-5 or 0x7F (end-of-instance nodes pass) and whose lengths,
// the end node included, add up to no more than kKnownDevicePathMaxSize; EFI_INVALID_PARAMETER
// otherwise, and for NULL.
//
// BufferSize is how many bytes lie readable at Path (a variable's value, what is left of a load
// option's path list): a node header is read only when its four bytes lie inside, and a node
// longer than what is left fails. Callers that hold a path from another driver, whose size they
// cannot know, pass kKnownDevicePathMaxSize.
EFI_STATUS IsKnownDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN BufferSize);

// The same walk, also giving the bytes up to and including the end-of-path node (0 on failure).
EFI_STATUS MeasureKnownDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN BufferSize, UINTN *Size);
