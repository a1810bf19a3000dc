// Block I/O and Block I/O 2 protocols (UEFI 2.x, "Media Access"): only the media record and
// the layout heads the drivers read.
#pragma once

#include "firmware_support/uefi/system_table.h"

inline constexpr EFI_GUID EFI_BLOCK_IO_PROTOCOL_GUID =
    FW_GUID(0x964E5B21, 0x6459, 0x11D2, 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B);
inline constexpr EFI_GUID EFI_BLOCK_IO2_PROTOCOL_GUID =
    FW_GUID(0xA77B2472, 0xE282, 0x4E9F, 0xA2, 0x45, 0xC2, 0xC0, 0xE2, 0x7B, 0xBC, 0xC1);

// One record serves both protocols below. MediaId has to be passed back to ReadBlocks and
// WriteBlocks, so that a request made for replaced media fails.
struct EFI_BLOCK_IO_MEDIA {
  UINT32 MediaId;
  BOOLEAN RemovableMedia;
  BOOLEAN MediaPresent;
  BOOLEAN LogicalPartition;
  BOOLEAN ReadOnly;
  BOOLEAN WriteCaching;
  UINT32 BlockSize;
  UINT32 IoAlign;
  // The address of the last block, not a count: 2047 with 512-byte blocks means 2048 blocks, or 1
  // MiB.
  EFI_LBA LastBlock;
  // Valid only from protocol revision 2 on, so Revision is checked first.
  EFI_LBA LowestAlignedLba;
  UINT32 LogicalBlocksPerPhysicalBlock;
  UINT32 OptimalTransferLengthGranularity;
};
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, RemovableMedia) == 4);
// The five flags end at byte 9, BlockSize aligns to 12 and IoAlign ends at 20, so the 8-byte LBA
// starts at 24.
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, LastBlock) == 24);

struct EFI_BLOCK_IO_PROTOCOL {
  UINT64 Revision;
  EFI_BLOCK_IO_MEDIA *Media;
  EFI_STATUS(EFIAPI *Reset)(EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN ExtendedVerification);
  EFI_STATUS(EFIAPI *ReadBlocks)
  (EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, void *Buffer);
  EFI_STATUS(EFIAPI *WriteBlocks)
  (EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, void *Buffer);
  EFI_STATUS(EFIAPI *FlushBlocks)(EFI_BLOCK_IO_PROTOCOL *This);
};
static_assert(sizeof(EFI_BLOCK_IO_PROTOCOL) == 48);

// With no Revision in front, Media is at offset 0 here, not 8.
struct EFI_BLOCK_IO2_PROTOCOL {
  EFI_BLOCK_IO_MEDIA *Media;
  void *Reset;
  void *ReadBlocksEx;
  void *WriteBlocksEx;
  void *FlushBlocksEx;
};
static_assert(sizeof(EFI_BLOCK_IO2_PROTOCOL) == 40);
