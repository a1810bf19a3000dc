// Signature lists (UEFI 2.x, "Signature Database").
#pragma once

#include "firmware_support/uefi/base.h"

// The sizes are in bytes. SignatureListSize covers this header, the SignatureHeaderSize bytes
// after it and the entries, each of which is SignatureSize long.
struct EFI_SIGNATURE_LIST {
  EFI_GUID SignatureType;
  UINT32 SignatureListSize;
  UINT32 SignatureHeaderSize;
  UINT32 SignatureSize;
};
static_assert(sizeof(EFI_SIGNATURE_LIST) == 28);

// An entry's size includes this owner GUID: a SHA-256 entry takes 16 + 32 = 48 bytes.
inline constexpr UINTN kSignatureOwnerSize = sizeof(EFI_GUID);

inline constexpr EFI_GUID EFI_CERT_X509_GUID =
    FW_GUID(0xA5C059A1, 0x94E4, 0x4AA7, 0x87, 0xB5, 0xAB, 0x15, 0x5C, 0x2B, 0xF0, 0x72);
inline constexpr EFI_GUID EFI_CERT_SHA256_GUID =
    FW_GUID(0xC1C41626, 0x504C, 0x4092, 0xAC, 0xA9, 0x41, 0xF9, 0x36, 0x93, 0x43, 0x28);
inline constexpr EFI_GUID EFI_IMAGE_SECURITY_DATABASE_GUID =
    FW_GUID(0xD719B2CB, 0x3D3A, 0x4596, 0xA3, 0xBC, 0xDA, 0xD0, 0x0E, 0x67, 0x65, 0x6F);
