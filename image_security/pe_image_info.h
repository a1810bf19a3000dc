// Reads and checks the PE32, PE32+ or TE headers of an image through a read function, and
// yields its preferred load address, subsystem, size and header facts.
#pragma once

#include "firmware_support/uefi/base.h"

// A read of *ReadSize bytes at FileOffset into Buffer. It counts only when it succeeds and
// *ReadSize comes back unchanged.
using ImageReadFunction = EFI_STATUS (*)(void *Handle, UINTN FileOffset, UINTN *ReadSize, void *Buffer);

// Why the header check refused an image.
enum ImageErrorValue : UINT32 {
  ImageErrorNone = 0,
  ImageErrorRead = 1,           // a read failed or came back short
  ImageErrorInvalidMagic = 3,   // not a PE/TE image, or another optional-header magic
  ImageErrorInconsistent = 11,  // inconsistent headers
};

// Zeroed by the caller before use; the reader fills the fields it names.
struct ImageContext {
  UINT64 ImageAddress;  // the preferred base
  UINT64 ImageSize;
  UINT64 DestinationAddress;
  UINT64 EntryPoint;
  ImageReadFunction ImageRead;
  void *Handle;
  UINT64 FixupData;
  UINT32 SectionAlignment;
  UINT32 PeCoffHeaderOffset;
  UINT32 DebugDirectoryEntryRva;
  UINT64 CodeView;
  UINT64 PdbPointer;
  UINT64 SizeOfHeaders;
  UINT32 ImageCodeMemoryType;
  UINT32 ImageDataMemoryType;
  UINT32 ImageError;
  UINT64 FixupDataSize;
  UINT16 Machine;
  UINT16 ImageType;  // the subsystem
  BOOLEAN RelocationsStripped;
  BOOLEAN IsTeImage;
  UINT64 HiiResourceData;
  UINT64 Context;
};
static_assert(sizeof(ImageContext) == 144);
static_assert(offsetof(ImageContext, SectionAlignment) == 56);
static_assert(offsetof(ImageContext, ImageError) == 104);
static_assert(offsetof(ImageContext, Machine) == 120);

// An image in memory: the handle of ReadFromImageBuffer.
struct ImageBuffer {
  const void *Base;
  UINTN Size;
};

// Copies from an ImageBuffer. Refuses with EFI_INVALID_PARAMETER a NULL handle, size or
// buffer, a range ending above 4 GiB or past the image, and an offset not below the image size.
EFI_STATUS ReadFromImageBuffer(void *Handle, UINTN FileOffset, UINTN *ReadSize, void *Buffer);

// Zeroes Context and points it at Image through ReadFromImageBuffer.
void InitImageContextForBuffer(ImageContext *Context, ImageBuffer *Image);

// EFI_SUCCESS, EFI_UNSUPPORTED (a header rule failed: see ImageError; or an unknown machine),
// or the read function's error.
EFI_STATUS ReadImageInfo(ImageContext *Context);
