// Security and Security2 architectural protocols (PI, volume 2), consulted by the DXE core
// before it starts an image or connects a controller.
#pragma once

#include "firmware_support/uefi/system_table.h"

// Declares the interfaces that decide whether an image may be used, plus one that reports images
// whose loading was put off. The first judges a file by an authentication status already computed,
// while the second receives the file's contents and can examine them itself.
inline constexpr EFI_GUID EFI_SECURITY_ARCH_PROTOCOL_GUID =
    FW_GUID(0xA46423E3, 0x4617, 0x49F1, 0xB9, 0xFF, 0xD1, 0xBF, 0xA9, 0x11, 0x58, 0x39);
inline constexpr EFI_GUID EFI_SECURITY2_ARCH_PROTOCOL_GUID =
    FW_GUID(0x94AB2F58, 0x1438, 0x4EF1, 0x91, 0x52, 0x18, 0x94, 0x1A, 0x3A, 0x0E, 0x68);

struct EFI_SECURITY_ARCH_PROTOCOL {
  EFI_STATUS(EFIAPI *FileAuthenticationState)(const EFI_SECURITY_ARCH_PROTOCOL *This, UINT32 AuthenticationStatus,
                                              const EFI_DEVICE_PATH_PROTOCOL *File);
};

struct EFI_SECURITY2_ARCH_PROTOCOL {
  // A null FileBuffer asks about connecting the device path rather than about an image.
  EFI_STATUS(EFIAPI *FileAuthentication)(const EFI_SECURITY2_ARCH_PROTOCOL *This,
                                         const EFI_DEVICE_PATH_PROTOCOL *DevicePath, void *FileBuffer,
                                         UINTN FileSize, BOOLEAN BootPolicy);
};

inline constexpr EFI_GUID EFI_DEFERRED_IMAGE_LOAD_PROTOCOL_GUID =
    FW_GUID(0x15853D7C, 0x3DDF, 0x43E0, 0xA1, 0xCB, 0xEB, 0xF8, 0x5B, 0x8F, 0x87, 0x2C);

// Callers walk the deferred images by raising ImageIndex from 0 until EFI_NOT_FOUND is returned.
struct EFI_DEFERRED_IMAGE_LOAD_PROTOCOL {
  EFI_STATUS(EFIAPI *GetImageInfo)(EFI_DEFERRED_IMAGE_LOAD_PROTOCOL *This, UINTN ImageIndex,
                                   EFI_DEVICE_PATH_PROTOCOL **ImageDevicePath, void **Image, UINTN *ImageSize,
                                   BOOLEAN *BootOption);
};
