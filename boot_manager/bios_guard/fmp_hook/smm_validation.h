// Streaming an image to the platform's SMM validation handler through the runtime buffer: an
// EFI_SMM_COMMUNICATE_HEADER and a 0x30-byte message, then a piece area of 0x10000 bytes.
#pragma once

#include "firmware_support/uefi/base.h"

inline constexpr EFI_GUID SmmValidateGuid =
    FW_GUID(0x98643255, 0x49B4, 0x4C9F, 0x93, 0x38, 0xE4, 0x8D, 0xFB, 0xB4, 0x1B, 0x81);

inline constexpr UINTN kSmmValidateMessageLength = 0x30;
inline constexpr UINTN kSmmValidateFunctionOffset = 24;
inline constexpr UINTN kSmmValidateStatusOffset = 32;
inline constexpr UINTN kSmmValidateAddressOffset = 40;
inline constexpr UINTN kSmmValidateOffsetOrSizeOffset = 48;
inline constexpr UINTN kSmmValidateLengthOffset = 56;
inline constexpr UINTN kSmmValidatePieceAreaOffset = 72;
inline constexpr UINTN kSmmValidatePieceSize = 0x10000;
inline constexpr UINT64 kSmmValidateFunctionStorePiece = 1;
inline constexpr UINT64 kSmmValidateFunctionValidate = 0;
// Preset in the status field; also the answer when no SMM communication protocol exists.
inline constexpr EFI_STATUS kSmmValidateNoAnswer = 0xA000000000000002ULL;

// Pieces of up to 0x10000 bytes at offsets 0, 0x10000, ..., each sent with function 1, then the
// image's address and size with function 0. The first failure is returned; a missing runtime
// buffer is EFI_OUT_OF_RESOURCES.
EFI_STATUS ValidateInSmm(const void *Image, UINTN ImageSize);

// One call of the handler with the message already in the buffer. The protocol is looked up on
// the first call only: that call returns the lookup failure, later ones kSmmValidateNoAnswer.
EFI_STATUS SmmValidateCall(UINT64 Function);
