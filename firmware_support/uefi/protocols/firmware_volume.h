// Firmware volume (FV2) and firmware volume block (FVB2) protocols and the volume header
// (PI, volume 3).
#pragma once

#include "firmware_support/uefi/system_table.h"

using EFI_FV_ATTRIBUTES = UINT64;
using EFI_FV_FILETYPE = UINT8;
using EFI_FV_FILE_ATTRIBUTES = UINT32;
using EFI_FV_WRITE_POLICY = UINT32;
using EFI_SECTION_TYPE = UINT8;
using EFI_FVB_ATTRIBUTES_2 = UINT32;

inline constexpr EFI_SECTION_TYPE EFI_SECTION_PE32 = 0x10;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_RAW = 0x19;
// The contents start with the 16-byte subtype GUID, so the payload lies 16 bytes into what
// ReadSection returns.
inline constexpr EFI_SECTION_TYPE EFI_SECTION_FREEFORM_SUBTYPE_GUID = 0x18;

inline constexpr EFI_GUID EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID =
    FW_GUID(0x220E73B6, 0x6BDB, 0x4413, 0x84, 0x05, 0xB9, 0x74, 0xB1, 0x08, 0x61, 0x9A);
inline constexpr EFI_GUID EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL_GUID =
    FW_GUID(0x8F644FA9, 0xE850, 0x4DB1, 0x9C, 0xE2, 0x0B, 0x44, 0x69, 0x8E, 0x8D, 0xA4);

struct EFI_FIRMWARE_VOLUME2_PROTOCOL {
  EFI_STATUS(EFIAPI *GetVolumeAttributes)
  (const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, EFI_FV_ATTRIBUTES *Attributes);
  EFI_STATUS(EFIAPI *SetVolumeAttributes)
  (const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, EFI_FV_ATTRIBUTES *Attributes);
  // With *Buffer NULL the file comes in a new pool block the caller frees. With a caller's buffer
  // that is too small the data is cut short and the status is a warning, which a test for errors
  // alone does not catch.
  EFI_STATUS(EFIAPI *ReadFile)
  (const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid, void **Buffer, UINTN *BufferSize,
   EFI_FV_FILETYPE *FoundType, EFI_FV_FILE_ATTRIBUTES *FileAttributes, UINT32 *AuthenticationStatus);
  // *Buffer NULL: the section's contents (after its common header) in a new pool block that
  // the caller frees.
  EFI_STATUS(EFIAPI *ReadSection)
  (const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid, EFI_SECTION_TYPE SectionType,
   UINTN SectionInstance, void **Buffer, UINTN *BufferSize, UINT32 *AuthenticationStatus);
  EFI_STATUS(EFIAPI *WriteFile)
  (const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, UINT32 NumberOfFiles, EFI_FV_WRITE_POLICY WritePolicy,
   void *FileData);
  // Key points to KeySize bytes that are zeroed before the first call and then handed back
  // unchanged, as they hold the search position. FileType is a filter going in (0 for every type)
  // and the type found coming out, so it has to be set again before each call.
  EFI_STATUS(EFIAPI *GetNextFile)
  (const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, void *Key, EFI_FV_FILETYPE *FileType, EFI_GUID *NameGuid,
   EFI_FV_FILE_ATTRIBUTES *Attributes, UINTN *Size);
  UINT32 KeySize;
  EFI_HANDLE ParentHandle;
  EFI_STATUS(EFIAPI *GetInfo)
  (const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *InformationType, UINTN *BufferSize,
   void *Buffer);
  EFI_STATUS(EFIAPI *SetInfo)
  (const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *InformationType, UINTN BufferSize,
   const void *Buffer);
};
static_assert(offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, ReadSection) == 24);
// KeySize takes 4 bytes at 48 and is padded to 56, where ParentHandle starts; two more pointers
// end the interface at 80.
static_assert(sizeof(EFI_FIRMWARE_VOLUME2_PROTOCOL) == 80);

struct EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL {
  EFI_STATUS(EFIAPI *GetAttributes)
  (const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *This, EFI_FVB_ATTRIBUTES_2 *Attributes);
  EFI_STATUS(EFIAPI *SetAttributes)
  (const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *This, EFI_FVB_ATTRIBUTES_2 *Attributes);
  EFI_STATUS(EFIAPI *GetPhysicalAddress)
  (const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *This, EFI_PHYSICAL_ADDRESS *Address);
  // NumberOfBlocks counts the blocks of this same size from Lba on, so adding it to Lba reaches
  // the next region with another block size.
  EFI_STATUS(EFIAPI *GetBlockSize)
  (const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *This, EFI_LBA Lba, UINTN *BlockSize, UINTN *NumberOfBlocks);
  // A read does not cross a block boundary: it stops at the end of the block, and NumBytes then
  // tells how much was read.
  EFI_STATUS(EFIAPI *Read)
  (const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *This, EFI_LBA Lba, UINTN Offset, UINTN *NumBytes,
   UINT8 *Buffer);
  EFI_STATUS(EFIAPI *Write)
  (const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *This, EFI_LBA Lba, UINTN Offset, UINTN *NumBytes,
   UINT8 *Buffer);
  // The arguments are pairs of a starting EFI_LBA and a UINTN block count, closed by an all-ones
  // EFI_LBA. Variadic arguments are not converted, so a plain int literal would be passed with the
  // wrong width.
  EFI_STATUS(EFIAPI *EraseBlocks)(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *This, ...);
  // The volume this one was extracted from, or NULL.
  EFI_HANDLE ParentHandle;
};
static_assert(offsetof(EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL, GetPhysicalAddress) == 16);
static_assert(offsetof(EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL, ParentHandle) == 56);

// The head of a firmware volume in memory; FvLength is what the drivers read.
struct EFI_FIRMWARE_VOLUME_HEADER {
  UINT8 ZeroVector[16];
  EFI_GUID FileSystemGuid;
  UINT64 FvLength;
  UINT32 Signature;  // "_FVH"
  UINT32 Attributes;
  // Includes the block map that follows this struct, so it exceeds sizeof: one 8-byte entry and
  // the 8-byte terminator give 56 + 8 + 8 = 72.
  UINT16 HeaderLength;
  // Chosen so that the 16-bit words of the whole header add up to 0.
  UINT16 Checksum;
  UINT16 ExtHeaderOffset;
  UINT8 Reserved;
  UINT8 Revision;
};
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength) == 32);
static_assert(sizeof(EFI_FIRMWARE_VOLUME_HEADER) == 56);
// Little-endian: the low byte 0x5F is the "_" that comes first in memory.
inline constexpr UINT32 EFI_FVH_SIGNATURE = 0x4856465F;  // "_FVH"
