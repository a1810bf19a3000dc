/*
 * Converts between the stored bytes of a Boot#### value and list nodes. Reading goes through
 * DecodeLoadOption, which checks the layout and yields pointers into the caller's buffer;
 * ParseLoadOption then copies those parts into nodes and unfolds a group into a header node and
 * its members. Writing reverses this: BuildBootOptionVariable measures a node and its followers,
 * allocates once and serializes them in the same order. Signatures are stripped on reading and put
 * back on writing, so a node's OptionalData never includes its own firmware prefix.
 */
#include "boot_manager/core/load_options/load_option_format.h"

#include "boot_manager/core/device_paths/known_device_path.h"
#include "firmware_support/memory.h"
#include "firmware_support/pool.h"
#include "firmware_support/strings.h"

namespace {

inline constexpr UINT8 kEndOfPathNode[4] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
inline constexpr UINTN kSignatureSize = sizeof(UINT32);

// Bytes of the description up to and including the first zero character within Limit; 0 when
// there is none. Read a byte pair at a time: a member's description need not be aligned.
UINTN TerminatedTextSize(const UINT8 *Text, UINTN Limit) {
  // The bound leaves an odd last byte unread: with Limit 5, only offsets 0 and 2 are tried.
  for (UINTN offset = 0; offset + sizeof(CHAR16) <= Limit; offset += sizeof(CHAR16))
    if (ReadUnaligned16(Text + offset) == 0) return offset + sizeof(CHAR16);
  return 0;
}

BOOLEAN StartsWith(const UINT8 *Data, UINTN Size, UINT32 Signature) {
  // The size test comes first, so the NULL pointer of empty optional data is not read.
  return Size >= kSignatureSize && ReadUnaligned32(Data) == Signature;
}

void *PoolCopy(const void *Source, UINTN Size) {
  return PoolAllocCopy(EfiBootServicesData, Size, Source);
}

// A node holding copies of the option's description and path list; NULL when a copy fails.
BootOptionNode *AppendOptionCopy(BootOptionList *List, UINT16 Number, const LoadOptionFields &Fields,
                                 UINT32 *NextOrderKey) {
  // The node is linked before it is filled, so a failed copy has to take it out of the list again.
  BootOptionNode *node = AppendOptionNode(List);
  if (node == NULL) return NULL;
  node->Attributes = Fields.Attributes;
  node->Description = static_cast<CHAR16 *>(PoolCopy(Fields.Description, Fields.DescriptionSize));
  node->FilePathList =
      static_cast<EFI_DEVICE_PATH_PROTOCOL *>(PoolCopy(Fields.FilePathList, Fields.FilePathListSize));
  if (node->Description == NULL || node->FilePathList == NULL) {
    RemoveOptionNode(List, node);
    return NULL;
  }
  node->FilePathListSize = Fields.FilePathListSize;
  node->OptionNumber = Number;
  // A key is used up only once the node is complete.
  node->OrderKey = *NextOrderKey;
  *NextOrderKey += kOrderKeyStep;
  return node;
}

BOOLEAN SetOptionalData(BootOptionNode *Node, const UINT8 *Data, UINTN Size) {
  if (Size == 0) return TRUE;
  Node->OptionalData = static_cast<UINT8 *>(PoolCopy(Data, Size));
  if (Node->OptionalData == NULL) return FALSE;
  // The size is set only after the copy exists, so a failed copy leaves no length without data.
  Node->OptionalDataSize = Size;
  return TRUE;
}

// A member record at Record (Left bytes left in the group's data): its total length when it is
// a whole member holding a valid nested option that carries the firmware prefix, else 0.
UINTN MeasureMember(const UINT8 *Record, UINTN Left, LoadOptionFields *Nested) {
  // Needs more than the 8 header bytes, which also makes both 32-bit reads below stay within Left.
  if (Left <= kGroupMemberHeaderSize || ReadUnaligned32(Record) != kGroupMemberSignature) return 0;
  const UINT32 length = ReadUnaligned32(Record + kSignatureSize);
  // Length includes the 8-byte header, so a usable one is at least 9 and at most Left.
  if (length > Left || length <= kGroupMemberHeaderSize) return 0;
  if (!DecodeLoadOption(Record + kGroupMemberHeaderSize, length - kGroupMemberHeaderSize, Nested)) return 0;
  // A nested group starts with a different signature and so ends the walk here.
  if (!StartsWith(Nested->OptionalData, Nested->OptionalDataSize, kFirmwareOptionSignature)) return 0;
  return length;
}

// Works back from the tail, so First must be in List and everything after it must belong to the
// option being undone.
void RemoveFrom(BootOptionList *List, BootOptionNode *First) {
  while (List->Tail != First) RemoveOptionNode(List, List->Tail);
  RemoveOptionNode(List, First);
}

}  // namespace

BOOLEAN DecodeLoadOption(const void *Option, UINTN Size, LoadOptionFields *Fields) {
  // The smallest size let through is 8: the 6-byte header and an empty description's terminator.
  // This also keeps the subtractions below from wrapping.
  if (Option == NULL || Size < kLoadOptionHeaderSize + sizeof(CHAR16)) return FALSE;
  const UINT8 *bytes = static_cast<const UINT8 *>(Option);
  const UINT16 pathListLength = ReadUnaligned16(bytes + sizeof(UINT32));
  if (pathListLength < sizeof(kEndOfPathNode) || pathListLength >= Size - kLoadOptionHeaderSize) return FALSE;
  // The description may use only what the path list leaves: with Size 40 and a 20-byte path list,
  // 14 bytes. The path list therefore fits wherever the description ends.
  const UINTN descriptionRoom = Size - kLoadOptionHeaderSize - pathListLength;
  if (descriptionRoom < sizeof(CHAR16)) return FALSE;
  const UINTN descriptionSize = TerminatedTextSize(bytes + kLoadOptionHeaderSize, descriptionRoom);
  if (descriptionSize == 0) return FALSE;

  const UINT8 *pathList = bytes + kLoadOptionHeaderSize + descriptionSize;
  UINTN left = pathListLength;
  // The list may hold several device paths back to back. Each is measured against the bytes still
  // left, and a remainder too short for a node header fails the zero test after the loop.
  while (left >= sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    UINTN pathSize = 0;
    const auto *path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(pathList + pathListLength - left);
    if (EFI_ERROR(MeasureKnownDevicePath(path, left, &pathSize))) return FALSE;
    left -= pathSize;
  }
  if (left != 0) return FALSE;
  // The length was checked to be at least 4, so this comparison starts inside the path list.
  if (CompareBytes(pathList + pathListLength - sizeof(kEndOfPathNode), kEndOfPathNode,
                   sizeof(kEndOfPathNode)) != 0)
    return FALSE;

  if (Fields != NULL) {
    const UINTN used = kLoadOptionHeaderSize + descriptionSize + pathListLength;
    Fields->Attributes = ReadUnaligned32(bytes);
    // These pointers lead into Option itself, so Fields is usable only as long as that buffer is
    // unchanged.
    Fields->Description = reinterpret_cast<const CHAR16 *>(bytes + kLoadOptionHeaderSize);
    Fields->DescriptionSize = descriptionSize;
    Fields->FilePathList = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(pathList);
    Fields->FilePathListSize = pathListLength;
    Fields->OptionalDataSize = Size - used;
    Fields->OptionalData = Size == used ? NULL : bytes + used;
  }
  return TRUE;
}

BOOLEAN IsValidLoadOption(const void *Option, UINTN Size) {
  return DecodeLoadOption(Option, Size, NULL);
}

BootOptionNode *ParseLoadOption(BootOptionList *List, UINT16 Number, const void *Option, UINTN Size,
                                UINT32 *NextOrderKey) {
  LoadOptionFields fields;
  if (!DecodeLoadOption(Option, Size, &fields)) return NULL;
  // Kept so that a failure can give back the keys already used; the caller then records the entry
  // at the position it would have had.
  const UINT32 firstKey = *NextOrderKey;
  BootOptionNode *node = AppendOptionCopy(List, Number, fields, NextOrderKey);
  if (node == NULL) return NULL;

  const UINT8 *rest = fields.OptionalData;
  UINTN left = fields.OptionalDataSize;
  if (StartsWith(rest, left, kFirmwareOptionSignature)) {
    node->IsFirmwareOption = TRUE;
    rest += kSignatureSize;
    left -= kSignatureSize;
  } else if (StartsWith(rest, left, kGroupHeaderSignature)) {
    node->IsFirmwareOption = TRUE;
    node->IsGroupHeader = TRUE;
    rest += kSignatureSize;
    left -= kSignatureSize;
    LoadOptionFields nested;
    // Each accepted record moves rest to the next one. A group with two members starting at key
    // 256 gives nodes with keys 256, 512 and 768, all under one number.
    for (UINTN length; (length = MeasureMember(rest, left, &nested)) != 0; rest += length, left -= length) {
      BootOptionNode *member = AppendOptionCopy(List, Number, nested, NextOrderKey);
      // MeasureMember has confirmed the prefix, so dropping its four bytes cannot wrap the size.
      if (member == NULL || !SetOptionalData(member, nested.OptionalData + kSignatureSize,
                                             nested.OptionalDataSize - kSignatureSize)) {
        // Undoes the header and the members appended so far, so a group is never left in the list
        // half read.
        RemoveFrom(List, node);
        *NextOrderKey = firstKey;
        return NULL;
      }
      member->IsFirmwareOption = TRUE;
    }
  }
  // Runs after the member walk, because only then is it known which bytes are the group's own
  // data.
  if (!SetOptionalData(node, rest, left)) {
    RemoveFrom(List, node);
    *NextOrderKey = firstKey;
    return NULL;
  }
  return node;
}

namespace {

UINTN DescriptionBytes(const BootOptionNode *Node) {
  return (WideStrLength(Node->Description) + 1) * sizeof(CHAR16);
}

}  // namespace

UINTN SerializedLoadOptionSize(const BootOptionNode *Node) {
  return kLoadOptionHeaderSize + DescriptionBytes(Node) + Node->FilePathListSize;
}

UINT8 *SerializeLoadOption(const BootOptionNode *Node, UINT8 *Out) {
  const UINT16 pathListLength = static_cast<UINT16>(Node->FilePathListSize);
  // Fields are copied bytewise because a member's option can start at an odd address after data of
  // odd length.
  CopyMem(Out, &Node->Attributes, sizeof(UINT32));
  CopyMem(Out + sizeof(UINT32), &pathListLength, sizeof(UINT16));
  Out += kLoadOptionHeaderSize;
  const UINTN descriptionBytes = DescriptionBytes(Node);
  if (Node->Description != NULL) {
    CopyMem(Out, Node->Description, descriptionBytes);
  } else {
    // Two zero bytes form the terminator of an empty description.
    Out[0] = 0;
    Out[1] = 0;
  }
  Out += descriptionBytes;
  if (Node->FilePathListSize != 0) CopyMem(Out, Node->FilePathList, Node->FilePathListSize);
  return Out + Node->FilePathListSize;
}

namespace {

// The largest value the 16-bit FilePathListLength field can store.
inline constexpr UINTN kMaxFilePathListLength = 0xFFFF;

BOOLEAN HasPathList(const BootOptionNode *Node) {
  return Node->FilePathList != NULL && Node->FilePathListSize != 0;
}

UINT8 *WriteSignature(UINT8 *Out, UINT32 Signature) {
  CopyMem(Out, &Signature, sizeof Signature);
  return Out + sizeof Signature;
}

UINT8 *WriteData(UINT8 *Out, const UINT8 *Data, UINTN Size) {
  if (Size != 0) CopyMem(Out, Data, Size);
  return Out + Size;
}

// Must match what BuildBootOptionVariable writes per member: with a 36-byte option and 5 bytes of
// data, 8 + 36 + 4 + 5 = 53.
UINTN MemberRecordSize(const BootOptionNode *Member) {
  return kGroupMemberHeaderSize + SerializedLoadOptionSize(Member) + kSignatureSize +
         Member->OptionalDataSize;
}

}  // namespace

// Works in two passes over the same nodes, one to add up the size and one to write. Both must skip
// the same members, or the writes would not fit the allocation. *Last is settled before the first
// error return.
EFI_STATUS BuildBootOptionVariable(const BootOptionNode *First, const BootOptionNode **Last, UINT8 **Value,
                                   UINTN *Size) {
  *Value = NULL;
  *Size = 0;
  *Last = First;
  BOOLEAN hasFollowers = FALSE;
  if (First->IsFirmwareOption) {
    // Members are recognised only by adjacency and an equal number, so a node with another number
    // in between ends the group.
    while ((*Last)->Next != NULL && (*Last)->Next->OptionNumber == First->OptionNumber) {
      *Last = (*Last)->Next;
      hasFollowers = TRUE;
    }
  }
  if (First->FilePathListSize > kMaxFilePathListLength) return EFI_BAD_BUFFER_SIZE;

  UINTN size = SerializedLoadOptionSize(First) + First->OptionalDataSize;
  if (First->IsFirmwareOption) size += kSignatureSize;
  // Starts after First and includes *Last; without followers the body does not run.
  for (const BootOptionNode *member = First; member != *Last;) {
    member = member->Next;
    // Such a member is left out of the value but still lies within *Last, so the caller's walk
    // passes over it.
    if (!HasPathList(member)) continue;
    if (member->FilePathListSize > kMaxFilePathListLength) return EFI_BAD_BUFFER_SIZE;
    size += MemberRecordSize(member);
  }

  UINT8 *value = static_cast<UINT8 *>(PoolAlloc(size));
  if (value == NULL) return EFI_OUT_OF_RESOURCES;
  UINT8 *out = SerializeLoadOption(First, value);
  if (First->IsFirmwareOption) {
    // A header that has lost its members keeps the group signature and is read back as a group; a
    // plain firmware option with followers becomes one.
    out = WriteSignature(
        out, hasFollowers || First->IsGroupHeader ? kGroupHeaderSignature : kFirmwareOptionSignature);
    for (const BootOptionNode *member = First; member != *Last;) {
      member = member->Next;
      if (!HasPathList(member)) continue;
      // Counts from the member signature, as MeasureMember expects when it steps to the next
      // record.
      const UINT32 length = static_cast<UINT32>(MemberRecordSize(member));
      out = WriteSignature(out, kGroupMemberSignature);
      CopyMem(out, &length, sizeof length);
      out = SerializeLoadOption(member, out + sizeof length);
      // Restores the prefix removed on reading; without it MeasureMember would refuse the record
      // and end the member walk.
      out = WriteSignature(out, kFirmwareOptionSignature);
      out = WriteData(out, member->OptionalData, member->OptionalDataSize);
    }
  }
  // The first node's own data goes after the member records, where ParseLoadOption looks for it.
  WriteData(out, First->OptionalData, First->OptionalDataSize);
  *Value = value;
  *Size = size;
  return EFI_SUCCESS;
}
