// The PI PCD protocol (PI volume 3): platform configuration values by token space and token.
#pragma once

#include "firmware_support/uefi/base.h"

// {13A3F0F6-264A-3EF0-F2E0-DEC512342F34}
inline constexpr EFI_GUID EFI_PCD_PROTOCOL_GUID =
    FW_GUID(0x13A3F0F6, 0x264A, 0x3EF0, 0xF2, 0xE0, 0xDE, 0xC5, 0x12, 0x34, 0x2F, 0x34);

struct EFI_PCD_PROTOCOL {
  void(EFIAPI *SetSku)(UINTN SkuId);
  UINT8(EFIAPI *Get8)(const EFI_GUID *Guid, UINTN TokenNumber);
  UINT16(EFIAPI *Get16)(const EFI_GUID *Guid, UINTN TokenNumber);
  UINT32(EFIAPI *Get32)(const EFI_GUID *Guid, UINTN TokenNumber);
  UINT64(EFIAPI *Get64)(const EFI_GUID *Guid, UINTN TokenNumber);
  void *(EFIAPI *GetPtr)(const EFI_GUID *Guid, UINTN TokenNumber);
  BOOLEAN(EFIAPI *GetBool)(const EFI_GUID *Guid, UINTN TokenNumber);
  UINTN(EFIAPI *GetSize)(const EFI_GUID *Guid, UINTN TokenNumber);
  void *SetAndCallbackMembers[10];  // Set8 .. SetBool, CallbackOnSet, CancelCallback, GetNext*
};
static_assert(offsetof(EFI_PCD_PROTOCOL, Get32) == 3 * sizeof(void *));
static_assert(offsetof(EFI_PCD_PROTOCOL, GetBool) == 6 * sizeof(void *));
