/*
 * Describes the firmware header record and a group of exported variables as two tables, and turns
 * a number or a string into the bytes that such a member stores. A lookup by name gives the kind
 * and width, which the encoders need to choose a format and check the range. The encoders write
 * only to the caller's buffer, and do so only when they return Ok; the live record is reached
 * separately, through its byte pointer.
 */
#include "flash_agent/config_members.h"

#include "flash_agent/config_block.h"

namespace {
// Added to each member's offsetof so that table offsets count from the start of the whole record,
// not from the inner fields structure.
constexpr UINT32 kFieldsStart = offsetof(TevoWinBiosFirmwareHeader, TevoFiremwareHeader);

#define FA_MEMBER(name, kind)                                                                               \
  {                                                                                                         \
#name, kFieldsStart + offsetof(TevoFirmwareHeaderFields, name), sizeof(TevoFirmwareHeaderFields::name), \
        kind, false                                                                                         \
  }
// Expands to two rows for an 8-byte region entry, offset first and then size: region 2 gives
// RegionTable + 16 and RegionTable + 20.
#define FA_REGION(i)                                                                                        \
  {"RegionTable[" #i "].Offset", kFieldsStart + offsetof(TevoFirmwareHeaderFields, RegionTable) + 8 * i, 4, \
   MemberKind::Unsigned, false},                                                                            \
  {                                                                                                         \
    "RegionTable[" #i "].Size", kFieldsStart + offsetof(TevoFirmwareHeaderFields, RegionTable) + 8 * i + 4, \
        4, MemberKind::Unsigned, false                                                                      \
  }
}  // namespace

// Rows must stay in record order, because CoversRecord walks them. A new row also changes the
// array bound of 25 declared in the header.
constexpr HeaderMember kHeaderMembers[] = {
    FA_MEMBER(FormatTag, MemberKind::Unsigned),
    FA_MEMBER(ModelName, MemberKind::Text),
    FA_MEMBER(ExtraTag, MemberKind::Text),
    FA_MEMBER(FLASH_SIZE, MemberKind::Unsigned),
    FA_MEMBER(FlashPartSize, MemberKind::Unsigned),
    FA_MEMBER(FWCapImageSize, MemberKind::Unsigned),
    FA_MEMBER(BootBlockSize, MemberKind::Unsigned),
    FA_REGION(0),
    FA_REGION(1),
    FA_REGION(2),
    FA_REGION(3),
    FA_REGION(4),
    FA_MEMBER(BiosGuardSupport, MemberKind::Unsigned),
    FA_MEMBER(BIOS_GUARD_MEUD_SUPPORT, MemberKind::Unsigned),
    FA_MEMBER(BiosFlashTransferSmiNumber, MemberKind::Unsigned),
    FA_MEMBER(BiosGuardRecoveryImageSize, MemberKind::Unsigned),
    FA_MEMBER(BiosGuardMeUdRecoveryImageSize, MemberKind::Unsigned),
    FA_MEMBER(AplFlashSize, MemberKind::Unsigned),
    FA_MEMBER(AplFlashRegionSize, MemberKind::Unsigned),
    {"EndSentinel", kFieldsStart + offsetof(TevoFirmwareHeaderFields, EndSentinel), 4, MemberKind::Unsigned,
     true},
};
const UINT32 kHeaderMemberCount = sizeof(kHeaderMembers) / sizeof(kHeaderMembers[0]);

namespace {
// The members cover the record between its markers, in order, without a gap.
constexpr bool CoversRecord() {
  UINT32 next = offsetof(TevoWinBiosFirmwareHeader, TevoFiremwareHeader);
  for (const HeaderMember &m : kHeaderMembers) {
    // One equality test catches a gap, an overlap and a misplaced row alike.
    if (m.Offset != next) return false;
    next += m.Width;
  }
  // Catches rows missing at the end, which the loop alone would not notice.
  return next == offsetof(TevoWinBiosFirmwareHeader, EndMarker);
}
static_assert(CoversRecord());
}  // namespace

// Each variable must be an array or a plain object: sizeof a pointer would give the pointer's
// width, not the text's.
#define FA_GROUP(var, kind) \
  { #var, sizeof(var), kind, &var }
const GroupMember kPeHeaderGroup[] = {
    FA_GROUP(TVEX_mb, MemberKind::Text),
    FA_GROUP(TVEX_major_version, MemberKind::Text),
    FA_GROUP(TVEX_minor_version, MemberKind::Text),
    FA_GROUP(TVEX_hardware_compatible_version, MemberKind::Unsigned),
    FA_GROUP(TVEX_date, MemberKind::Text),
    FA_GROUP(TVEX_flash_size, MemberKind::Unsigned),
    FA_GROUP(TVEX_caller_id, MemberKind::Unsigned),
    FA_GROUP(TVEX_systemflag, MemberKind::Unsigned),
    FA_GROUP(TVEX_Model_String, MemberKind::Text),
};
const UINT32 kPeHeaderGroupCount = sizeof(kPeHeaderGroup) / sizeof(kPeHeaderGroup[0]);

namespace {
// Case-sensitive match of the whole name. The last comparison rejects a prefix: "Extra" against
// "ExtraTag" ends at NUL versus 'T'.
bool SameName(const char *a, const char *b) {
  while (*a != 0 && *a == *b) ++a, ++b;
  return *a == *b;
}
}  // namespace

const HeaderMember *FindHeaderMember(const char *name) {
  for (const HeaderMember &m : kHeaderMembers) {
    if (SameName(m.Name, name)) return &m;
  }
  return nullptr;
}

const GroupMember *FindGroupMember(const char *name) {
  for (const GroupMember &m : kPeHeaderGroup) {
    if (SameName(m.Name, name)) return &m;
  }
  return nullptr;
}

EncodeStatus EncodeMemberNumber(MemberKind kind, UINT32 width, UINT64 value, UINT8 *bytes) {
  if (kind != MemberKind::Unsigned) return EncodeStatus::NumberForText;
  // The width test comes first because shifting a 64-bit value by 64 is undefined. With width 4,
  // 0x100000000 >> 32 is 1, so it is refused.
  if (width < 8 && value >> (8 * width) != 0) return EncodeStatus::TooLarge;
  // Low byte first: 0x1234 in width 4 becomes 34 12 00 00. Bytes past the eighth are zeroed
  // without an oversized shift.
  for (UINT32 i = 0; i < width; ++i) bytes[i] = static_cast<UINT8>(i < 8 ? value >> (8 * i) : 0);
  return EncodeStatus::Ok;
}

EncodeStatus EncodeMemberText(MemberKind kind, UINT32 width, const char *text, UINT8 *bytes) {
  if (kind == MemberKind::Text) {
    UINT32 length = 0;
    while (text[length] != 0) {
      // Stops once no room is left for the NUL: width 8 takes 7 characters and refuses the eighth.
      if (++length >= width) return EncodeStatus::TextTooLong;
    }
    for (UINT32 i = 0; i < width; ++i) bytes[i] = i < length ? static_cast<UINT8>(text[i]) : 0;
    return EncodeStatus::Ok;
  }
  UINT32 base = 10;
  const char *p = text;
  // A leading zero alone does not mean octal, so "010" is ten. An empty string, or "0x" with
  // nothing after it, is refused below.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  }
  if (*p == 0) return EncodeStatus::NotANumber;
  UINT64 value = 0;
  bool overflow = false;
  for (; *p != 0; ++p) {
    UINT32 digit = *p >= '0' && *p <= '9'   ? static_cast<UINT32>(*p - '0')
                   : *p >= 'a' && *p <= 'f' ? static_cast<UINT32>(*p - 'a' + 10)
                   : *p >= 'A' && *p <= 'F' ? static_cast<UINT32>(*p - 'A' + 10)
                                            : 99;
    // The 99 for other characters exceeds both bases, so signs and spaces fail here, as does 'a'
    // (10) in a decimal number.
    if (digit >= base) return EncodeStatus::NotANumber;
    // Tests before multiplying, since the product would wrap unnoticed. The overflow is only
    // remembered, so that a bad character further on is still reported as NotANumber.
    if (value > (~0ull - digit) / base) overflow = true;
    value = value * base + digit;
  }
  if (overflow) return EncodeStatus::TooLarge;
  return EncodeMemberNumber(kind, width, value, bytes);
}

const char *EncodeStatusText(EncodeStatus status) {
  switch (status) {
    case EncodeStatus::Ok:
      return "ok";
    case EncodeStatus::NotANumber:
      return "is not a decimal or 0x-hexadecimal number";
    case EncodeStatus::TooLarge:
      return "does not fit the member";
    case EncodeStatus::TextTooLong:
      return "is too long for the member (its NUL must fit)";
    case EncodeStatus::NumberForText:
      return "must be text, not a number";
  }
  // Reached only for a value outside the enumeration.
  return "?";
}

UINT8 *LiveHeaderBytes() {
  return reinterpret_cast<UINT8 *>(&gFirmwareHeader);
}
