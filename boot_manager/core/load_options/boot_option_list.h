// The boot option list: every boot option of this boot, in memory, from step 46 (read from the
// variables) to step 69 (written back), shared with the platform's policy steps. The list owns
// its nodes and the copies each node points to.
#pragma once

#include "firmware_support/uefi/device_path.h"

// Attributes bits; the others are carried unchanged.
inline constexpr UINT32 LOAD_OPTION_ACTIVE = 0x00000001;
inline constexpr UINT32 LOAD_OPTION_FORCE_RECONNECT = 0x00000002;
inline constexpr UINT32 LOAD_OPTION_HIDDEN = 0x00000008;

inline constexpr UINT16 kUnnumberedOption = 0xFFFF;
inline constexpr UINT32 kNoOrderKey = 0xFFFFFFFF;
inline constexpr UINT32 kNoGroupTag = 0xFFFFFFFF;

struct BootOptionNode {
  BootOptionNode *Next;
  BootOptionNode *Prev;
  UINT32 Attributes;
  CHAR16 *Description;                     // pool copy with its terminator, owned
  EFI_DEVICE_PATH_PROTOCOL *FilePathList;  // pool copy of the whole list, owned
  UINTN FilePathListSize;
  UINT8 *OptionalData;  // pool copy without the firmware prefix, owned; NULL when empty
  UINTN OptionalDataSize;
  UINT16 OptionNumber;       // the #### of Boot####; kUnnumberedOption until numbered
  UINT32 OrderKey;           // position key for BootOrder
  UINT32 GroupTag;           // 0 and kNoGroupTag: in no group
  EFI_HANDLE DeviceHandle;   // the device matched this boot, NULL when none
  INT16 BbsIndex;            // the matched legacy BBS entry's index, -1 when none
  void *BbsEntry;            // the matched legacy BBS table entry, NULL when none
  BOOLEAN IsFirmwareOption;  // created by this boot manager (firmware prefix read)
  BOOLEAN IsGroupHeader;     // a group option standing for the members that follow it
};

struct BootOptionList {
  UINTN Count;
  BootOptionNode *Head;
  BootOptionNode *Tail;
};

// Negative, 0 or positive as A sorts before, with or after B.
using BootOptionCompare = INT32 (*)(const BootOptionNode *A, const BootOptionNode *B);

// A node from the template (active, unnumbered, no order key, no group, no BBS entry) linked at
// the tail; NULL when the pool is exhausted.
BootOptionNode *AppendOptionNode(BootOptionList *List);

// Takes Node out of List (Count - 1) without freeing it; the caller owns it then.
void UnlinkOptionNode(BootOptionList *List, BootOptionNode *Node);

// Unlinks Node and frees it with its copies.
void RemoveOptionNode(BootOptionList *List, BootOptionNode *Node);

// Deletes Node's Boot#### when it has a number, then removes the node.
void DeleteOption(BootOptionList *List, BootOptionNode *Node);

// Removes every node (the list's end of life).
void FreeBootOptionList(BootOptionList *List);

// Stable: nodes that compare equal keep their order.
void SortOptionList(BootOptionList *List, BootOptionCompare Compare);

// GroupTag ascending; equal tags: a group header first; then OrderKey ascending.
INT32 CompareByGroup(const BootOptionNode *A, const BootOptionNode *B);

// OrderKey ascending; then OptionNumber ascending; then a group header first.
INT32 CompareByOrder(const BootOptionNode *A, const BootOptionNode *B);

// The FilePathList starts with a BBS node, or, without a FilePathList, a BBS entry was matched.
BOOLEAN IsLegacyOption(const BootOptionNode *Node);
