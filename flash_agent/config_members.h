// Host builds: the configuration members by name, for the tools that show, override or rewrite
// them (flash-check, agent-config). Offsets come from the record itself, so the table cannot drift
// from the layout.
#pragma once

#include "flash_agent/agent_types.h"

enum class MemberKind : UINT8 {
  Unsigned,  // little-endian integer of Width bytes
  Text,      // NUL-padded narrow text; at most Width - 1 characters so that it stays terminated
};

// A member of TevoWinBiosFirmwareHeader; Offset from the first byte of "$MODIFYSIG$".
struct HeaderMember {
  const char *Name;
  UINT32 Offset;
  UINT32 Width;
  MemberKind Kind;
  bool Fixed;  // part of the record's frame (EndSentinel): shown, never rewritten
};

// An exported variable of the "$PEHEADER$" ... "$PEEND$" group, found by its export name.
struct GroupMember {
  const char *Name;
  UINT32 Width;
  MemberKind Kind;
  void *HostAddress;  // the variable in this host build
};

extern const HeaderMember kHeaderMembers[25];
extern const UINT32 kHeaderMemberCount;
extern const GroupMember kPeHeaderGroup[];
extern const UINT32 kPeHeaderGroupCount;

const HeaderMember *FindHeaderMember(const char *name);
const GroupMember *FindGroupMember(const char *name);

enum class EncodeStatus {
  Ok,
  NotANumber,     // an integer member given text that is not a decimal or 0x-hexadecimal number
  TooLarge,       // the number does not fit the member's width
  TextTooLong,    // the text leaves no room for its NUL
  NumberForText,  // a text member given a number
};

// Bytes of a member of `kind` and `width` (at most 32) for the value written as `text`.
EncodeStatus EncodeMemberText(MemberKind kind, UINT32 width, const char *text, UINT8 *bytes);
// Bytes of an integer member for `value`.
EncodeStatus EncodeMemberNumber(MemberKind kind, UINT32 width, UINT64 value, UINT8 *bytes);
const char *EncodeStatusText(EncodeStatus status);

// Host builds: the live record as bytes (150), for overrides before a run.
UINT8 *LiveHeaderBytes();
