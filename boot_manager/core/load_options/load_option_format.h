// The load option as stored in Boot#### (UEFI EFI_LOAD_OPTION), the firmware prefix of its
// optional data and the group records inside it: validation, reading into the boot option list
// and writing back.
//
//   UINT32 Attributes | UINT16 FilePathListLength | CHAR16 Description[] with its terminator |
//   FilePathList (FilePathListLength bytes: whole device paths) | optional data (the rest)
//
// Options this boot manager creates start their optional data with a four-byte signature: a
// plain option with kFirmwareOptionSignature, a group with kGroupHeaderSignature followed by
// member records (kGroupMemberSignature, UINT32 Length counted from the signature, a nested
// load option whose optional data starts with kFirmwareOptionSignature) and then its own data.
#pragma once

#include "boot_manager/core/load_options/boot_option_list.h"

inline constexpr UINT32 kFirmwareOptionSignature = 0x4F420000;  // stored 00 00 42 4F
inline constexpr UINT32 kGroupHeaderSignature = 0x4F470000;     // stored 00 00 47 4F
inline constexpr UINT32 kGroupMemberSignature = 0x4F4E0000;     // stored 00 00 4E 4F

// Attributes and FilePathListLength.
inline constexpr UINTN kLoadOptionHeaderSize = 6;
// A member record's signature and Length.
inline constexpr UINTN kGroupMemberHeaderSize = 8;
// The order keys of options read from BootOrder: 256 for the first, 512 for the next...
inline constexpr UINT32 kOrderKeyStep = 256;

// Where the parts of a valid load option lie inside it.
struct LoadOptionFields {
  UINT32 Attributes;
  const CHAR16 *Description;  // terminated inside the option
  UINTN DescriptionSize;      // bytes, terminator included
  const EFI_DEVICE_PATH_PROTOCOL *FilePathList;
  UINTN FilePathListSize;
  const UINT8 *OptionalData;  // as stored, firmware prefix included; NULL when empty
  UINTN OptionalDataSize;
};

// TRUE when Option (Size bytes) is a load option: a description terminated inside it, and a
// path list of known device paths that fills FilePathListLength exactly and ends with an
// end-of-path node. Nothing outside the Size bytes is read. Fields, when not NULL, is filled for
// a valid option.
BOOLEAN DecodeLoadOption(const void *Option, UINTN Size, LoadOptionFields *Fields);
BOOLEAN IsValidLoadOption(const void *Option, UINTN Size);

// Appends a node for Option as variable Number, with OrderKey *NextOrderKey (then advanced by
// kOrderKeyStep), and, for a group, a node for each member record right after it with the same
// number and the next keys. The member walk ends at the first record that is not a whole member
// holding a valid nested option with the firmware prefix (a Length below a header and an
// option, past what is left, or a group inside a member); that record and what follows stay the
// group's own optional data, so writing the nodes back gives the same bytes. Returns the first
// node; NULL, with nothing appended, when Option is not valid or the pool is exhausted.
BootOptionNode *ParseLoadOption(BootOptionList *List, UINT16 Number, const void *Option, UINTN Size,
                                UINT32 *NextOrderKey);

// Bytes SerializeLoadOption writes for Node.
UINTN SerializedLoadOptionSize(const BootOptionNode *Node);

// Writes Attributes, FilePathListLength (the low 16 bits of FilePathListSize: callers refuse a
// larger list), Description with its terminator (an empty one when it is NULL) and FilePathList;
// returns the byte after them.
UINT8 *SerializeLoadOption(const BootOptionNode *Node, UINT8 *Out);

// The value of Boot#### for First and, when First is a firmware option, the nodes right after it
// with the same number as its members (a node without a path list is left out of the record).
// *Last is the last node the value stands for, set in every case so that a walk can go on after
// it. EFI_BAD_BUFFER_SIZE when a path list to write exceeds what FilePathListLength can hold
// (such an option is never written cut), EFI_OUT_OF_RESOURCES when the pool is exhausted. The
// caller frees *Value.
EFI_STATUS BuildBootOptionVariable(const BootOptionNode *First, const BootOptionNode **Last, UINT8 **Value,
                                   UINTN *Size);
