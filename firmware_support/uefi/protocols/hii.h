// HII protocols (UEFI 2.x, "HII Protocols"): located and cached by the boot manager's set-up.
// The database and string protocols carry the members the boot manager calls; the others stay
// opaque until someone calls them.
#pragma once

#include "firmware_support/uefi/system_table.h"

inline constexpr EFI_GUID EFI_HII_STRING_PROTOCOL_GUID =
    FW_GUID(0x0FD96974, 0x23AA, 0x4CDC, 0xB9, 0xCB, 0x98, 0xD1, 0x77, 0x50, 0x32, 0x2A);
inline constexpr EFI_GUID EFI_HII_DATABASE_PROTOCOL_GUID =
    FW_GUID(0xEF9FC172, 0xA1B2, 0x4693, 0xB3, 0x27, 0x6D, 0x32, 0xFC, 0x41, 0x60, 0x42);
inline constexpr EFI_GUID EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID =
    FW_GUID(0x587E72D7, 0xCC50, 0x4F79, 0x82, 0x09, 0xCA, 0x29, 0x1F, 0xC1, 0xA1, 0x0F);
inline constexpr EFI_GUID EFI_HII_FONT_PROTOCOL_GUID =
    FW_GUID(0xE9CA4775, 0x8657, 0x47FC, 0x97, 0xE7, 0x7E, 0xD6, 0x5A, 0x08, 0x43, 0x24);
inline constexpr EFI_GUID EFI_HII_IMAGE_PROTOCOL_GUID =
    FW_GUID(0x31A6406A, 0x6BDF, 0x4E46, 0xB2, 0xA2, 0xEB, 0xAA, 0x89, 0xC4, 0x09, 0x20);
inline constexpr EFI_GUID EFI_HII_PACKAGE_LIST_PROTOCOL_GUID =
    FW_GUID(0x6A1EE763, 0xD47A, 0x43B4, 0xAA, 0xBE, 0xEF, 0x1D, 0xE2, 0xAB, 0x56, 0xFC);

using EFI_HII_HANDLE = void *;
using EFI_STRING_ID = UINT16;

// The head of a package list; its packages follow, the last one of type EFI_HII_PACKAGE_END.
struct EFI_HII_PACKAGE_LIST_HEADER {
  EFI_GUID PackageListGuid;
  UINT32 PackageLength;  // the whole list, this header included
};
static_assert(sizeof(EFI_HII_PACKAGE_LIST_HEADER) == 20);

// Every package starts with a UINT32: bits 0-23 its length (this header included), 24-31 its type.
inline constexpr UINT8 EFI_HII_PACKAGE_STRINGS = 0x04;
inline constexpr UINT8 EFI_HII_PACKAGE_END = 0xDF;

// The fixed part of a string package header, after the generic header; Language (an ASCII
// RFC 4646 code list, terminated) follows it, and the string blocks start at HdrSize.
#pragma pack(push, 1)
struct EFI_HII_STRING_PACKAGE_HDR {
  UINT32 Header;
  UINT32 HdrSize;
  UINT32 StringInfoOffset;
  CHAR16 LanguageWindow[16];
  EFI_STRING_ID LanguageName;
  // CHAR8 Language[] follows
};
#pragma pack(pop)
static_assert(sizeof(EFI_HII_STRING_PACKAGE_HDR) == 46);

// String block types.
inline constexpr UINT8 EFI_HII_SIBT_END = 0x00;
inline constexpr UINT8 EFI_HII_SIBT_STRING_SCSU = 0x10;
inline constexpr UINT8 EFI_HII_SIBT_STRING_SCSU_FONT = 0x11;
inline constexpr UINT8 EFI_HII_SIBT_STRINGS_SCSU = 0x12;
inline constexpr UINT8 EFI_HII_SIBT_STRINGS_SCSU_FONT = 0x13;
inline constexpr UINT8 EFI_HII_SIBT_STRING_UCS2 = 0x14;
inline constexpr UINT8 EFI_HII_SIBT_STRING_UCS2_FONT = 0x15;
inline constexpr UINT8 EFI_HII_SIBT_STRINGS_UCS2 = 0x16;
inline constexpr UINT8 EFI_HII_SIBT_STRINGS_UCS2_FONT = 0x17;
inline constexpr UINT8 EFI_HII_SIBT_DUPLICATE = 0x20;
inline constexpr UINT8 EFI_HII_SIBT_SKIP2 = 0x21;
inline constexpr UINT8 EFI_HII_SIBT_SKIP1 = 0x22;
inline constexpr UINT8 EFI_HII_SIBT_EXT1 = 0x30;
inline constexpr UINT8 EFI_HII_SIBT_EXT2 = 0x31;
inline constexpr UINT8 EFI_HII_SIBT_EXT4 = 0x32;
inline constexpr UINT8 EFI_HII_SIBT_FONT = 0x40;

struct EFI_HII_DATABASE_PROTOCOL {
  EFI_STATUS(EFIAPI *NewPackageList)
  (const EFI_HII_DATABASE_PROTOCOL *This, const EFI_HII_PACKAGE_LIST_HEADER *PackageList,
   EFI_HANDLE DriverHandle, EFI_HII_HANDLE *Handle);
  EFI_STATUS(EFIAPI *RemovePackageList)(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle);
  void *UpdatePackageList;
  void *ListPackageLists;
  void *ExportPackageLists;
  void *RegisterPackageNotify;
  void *UnregisterPackageNotify;
  void *FindKeyboardLayouts;
  void *GetKeyboardLayout;
  void *SetKeyboardLayout;
  void *GetPackageListHandle;
};
static_assert(sizeof(EFI_HII_DATABASE_PROTOCOL) == 88);

struct EFI_HII_STRING_PROTOCOL {
  void *NewString;
  // *StringSize: bytes of String on entry, bytes needed (terminator included) on return.
  // StringFontInfo may be NULL.
  EFI_STATUS(EFIAPI *GetString)
  (const EFI_HII_STRING_PROTOCOL *This, const CHAR8 *Language, EFI_HII_HANDLE PackageList,
   EFI_STRING_ID StringId, CHAR16 *String, UINTN *StringSize, void **StringFontInfo);
  void *SetString;
  // Languages: the package list's languages as one ";"-separated ASCII text with its terminator.
  EFI_STATUS(EFIAPI *GetLanguages)
  (const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList, CHAR8 *Languages, UINTN *LanguagesSize);
  void *GetSecondaryLanguages;
};
static_assert(offsetof(EFI_HII_STRING_PROTOCOL, GetLanguages) == 24);

struct EFI_HII_CONFIG_ROUTING_PROTOCOL;
struct EFI_HII_FONT_PROTOCOL;
struct EFI_HII_IMAGE_PROTOCOL;
