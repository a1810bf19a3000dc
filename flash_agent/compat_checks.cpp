/*
 * Decides whether a new image may replace the running firmware. RunCompatibilitySteps finds a
 * "$BOOTEFI$" record in each, compares their texts and version with the configuration and each
 * other, and stops at the first failure. It needs the mode and the boot block window set in
 * gAgent.Call beforehand, and leaves the copied records there. CheckCrossFlashList judges two
 * project names; when they differ it wants both in the image's whitelist and the unlock value in a
 * firmware variable. In these checks 0 means accepted and anything else is a refusal.
 */
#include "flash_agent/compat_checks.h"

#include "flash_agent/agent_state.h"
#include "flash_agent/agent_text.h"
#include "flash_agent/config_block.h"
#include "flash_agent/hwport.h"
#include "flash_agent/windows_layer.h"

#ifndef FLASH_AGENT_CROSS_FLASH_UNLOCK
#define FLASH_AGENT_CROSS_FLASH_UNLOCK "QZRW"
#endif

namespace {
constexpr char kUnlockValue[] = FLASH_AGENT_CROSS_FLASH_UNLOCK;
// sizeof counts the terminator, so a value of four characters gives 5 * 2 = 10 bytes.
constexpr UINT32 kUnlockBytes = 2 * sizeof(kUnlockValue);  // UTF-16LE with its terminator
static_assert(sizeof(kUnlockValue) > 1 && kUnlockBytes <= 128,
              "cross-flash unlock value of 1 to 63 characters");

constexpr UINT32 kProjectNameField = 30;
// Offsets count from the first byte of the "$QFWLIST$" marker: a four-byte count at 90 to 93, then
// the entries from 94 on.
constexpr UINT32 kWhitelistCountOffset = 90;
constexpr UINT32 kWhitelistEntriesOffset = 94;
constexpr UINT32 kWhitelistEntrySize = 30;

// Copies the record found at `offset` of `window`; bytes past the window stay 0.
void TakeRecord(const UINT8 *window, UINT32 length, UINT32 offset, BootEfiView *record) {
  FillBlock(record->Bytes, 0, sizeof(record->Bytes));
  // The offset must come from a successful search of this same window, or the unsigned subtraction
  // wraps. With a length of 0x100 and an offset of 0xC0, 64 bytes are copied and the other 64 stay
  // 0.
  UINT32 available = length - offset;
  // The last byte stays 0 so that every text of the record ends.
  UINT32 take = available < sizeof(record->Bytes) - 1 ? available : sizeof(record->Bytes) - 1;
  CopyBlock(record->Bytes, window + offset, take);
}

// Looks for the marker alone and reads no entries. FlashPartSize bytes must be readable at the
// image; a null image counts as having no list.
bool ImageHasWhitelist(const UINT8 *image) {
  UINT32 found = FindSignature(image, Config().FlashPartSize, u"$QFWLIST$");
  if (found == kNotFound) return false;
  TVIO_SendDebugString(u"[WHL] Find $QFWLIST$ %d", found);
  return true;
}

// Entry `index` of the whitelist as text that ends within the buffer: an image need not end its
// entries with a NUL, and the log and the comparisons read an entry as text.
void TakeEntry(const char *table, UINT32 index, char (&entry)[kWhitelistEntrySize + 1]) {
  CopyBlock(entry, table + index * kWhitelistEntrySize, kWhitelistEntrySize);
  entry[kWhitelistEntrySize] = 0;
}

// Built byte by byte, low byte first, because the marker can sit at any offset: 02 01 00 00 gives
// 258.
UINT32 ReadUnaligned32(const UINT8 *p) {
  return static_cast<UINT32>(p[0]) | static_cast<UINT32>(p[1]) << 8 | static_cast<UINT32>(p[2]) << 16 |
         static_cast<UINT32>(p[3]) << 24;
}
}  // namespace

void NewImageWindow(const UINT8 *image, const UINT8 **window, UINT32 *length) {
  const TevoFirmwareHeaderFields &c = Config();
  // A caller that passes no image gets the answer for an image without a record, not a fault.
  if (image == nullptr) {
    *window = nullptr;
    *length = 0;
    return;
  }
  switch (gAgent.Call.Mode) {
    case BiosGuardMode:
      *window = image;
      *length = c.BiosGuardRecoveryImageSize;
      return;
    case BiosGuardMeUpMode:
      *window = image;
      *length = c.BiosGuardMeUdRecoveryImageSize;
      return;
    case APLMode:
      *window = image;
      *length = c.FlashPartSize;
      return;
    default: {
      // The boot block is the top of the flash area: 0x01300000 - 0x000D0000 starts the window at
      // 0x01230000. A boot block size above FLASH_SIZE would wrap, so the whole area is searched
      // instead.
      UINT32 start = c.BootBlockSize <= c.FLASH_SIZE ? c.FLASH_SIZE - c.BootBlockSize : 0;
      *window = image + start;
      *length = c.FLASH_SIZE - start;
      return;
    }
  }
}

UINT32 RunCompatibilitySteps(const UINT8 *image) {
  const TevoFirmwareHeaderFields &c = Config();
  CallState &call = gAgent.Call;

  UINT32 found = FindSignature(call.BootBlockWindow, call.BootBlockWindowLength, u"$BOOTEFI$");
  if (found == kNotFound) return kCurrentRecordMissing;
  TVIO_SendDebugString(u"STEP1");
  BootEfiView &current = call.CurrentRecord;
  TakeRecord(call.BootBlockWindow, call.BootBlockWindowLength, found, &current);

  // The limit stops the comparison at the end of the configuration field, which has no NUL when
  // all its 10 bytes are used.
  if (!TextEquals(current.ExtraTag(), c.ExtraTag, sizeof(c.ExtraTag))) return kExtraTagDiffers;
  TVIO_SendDebugString(u"STEP2");

  // A foreign model name passes this step when the image carries a whitelist marker; only
  // CheckCrossFlashList looks at the names in the list.
  if (!TextEquals(current.ProjectName(), c.ModelName, sizeof(c.ModelName)) && !ImageHasWhitelist(image))
    return kProjectNameDiffers;
  TVIO_SendDebugString(u"STEP3");

  if (!TextEquals(current.ProjectName2(), c.ModelName, sizeof(c.ModelName)) && !ImageHasWhitelist(image))
    return kProjectName2Differs;
  TVIO_SendDebugString(u"STEP4");

  if (!TextEquals(current.BrandTag(), "TEVO")) return kBrandTagDiffers;
  TVIO_SendDebugString(u"STEP5");

  // The top bit is not part of the version: 0x80000001 counts as 1, which accepts a board record
  // of 0 or 1 and refuses 2.
  UINT32 flashVersion = TVEX_hardware_compatible_version & 0x7FFFFFFF;
  TVIO_SendDebugString(u"Flash : HARDWARE_COMPATIBLE_VERSION %d", flashVersion);
  TVIO_SendDebugString(u"Board : HARDWARE_COMPATIBLE_VERSION %d",
                       static_cast<UINT32>(current.HwCompatVersion()));
  if (flashVersion < current.HwCompatVersion()) return kHardwareVersionTooLow;

  const UINT8 *window = nullptr;
  UINT32 length = 0;
  NewImageWindow(image, &window, &length);
  found = FindSignature(window, length, u"$BOOTEFI$");
  if (found == kNotFound) return kNewImageRecordRefused;
  TVIO_SendDebugString(u"STEP6");
  BootEfiView &incoming = call.IncomingRecord;
  TakeRecord(window, length, found, &incoming);
  // A new image with a foreign tag gets the same code as one without a record, so only the logged
  // steps tell the two apart.
  if (!TextEquals(incoming.ExtraTag(), c.ExtraTag, sizeof(c.ExtraTag))) return kNewImageRecordRefused;
  TVIO_SendDebugString(u"STEP7");

  // The record is looked up once more, as the sequence has always done; the search is the same.
  found = FindSignature(window, length, u"$BOOTEFI$");
  if (found == kNotFound) return kNewImageRecordRefused;
  TVIO_SendDebugString(u"STEP8");
  TakeRecord(window, length, found, &incoming);
  if (!TextEquals(current.ProjectName(), incoming.ProjectName(), kProjectNameField)) {
    TVIO_SendDebugString(u"%S %S", current.ProjectName(), incoming.ProjectName());
    if (!ImageHasWhitelist(image)) return kProjectNameDiffers;
  }
  TVIO_SendDebugString(u"STEP9");
  return 0;
}

bool EnableFirmwarePrivileges() {
  void *token = nullptr;
  if (!WinOpenProcessToken(0x20, &token)) return false;
  static const WCHAR16 *const kNames[3] = {u"SeSystemEnvironmentPrivilege", u"SeBackupPrivilege",
                                           u"SeRestorePrivilege"};
  PrivilegeId ids[3];
  bool ok = true;
  // Stops at the first name that cannot be looked up; the enable call is then skipped, since the
  // remaining ids were not filled in. The token is closed on either path.
  for (UINT32 i = 0; i < 3 && ok; ++i) ok = WinLookupPrivilegeValue(kNames[i], &ids[i]);
  if (ok) ok = WinEnableTokenPrivileges(token, ids, 3);
  WinCloseHandle(token);
  return ok;
}

// Returns 0 when unlocked and kCrossFlashRefused when locked, so the result must not be used as a
// truth value.
UINT32 IsCrossFlashUnlocked() {
  TVIO_SendDebugString(u"GetlockStatusVariable....");
  // The result is not checked: a variable that cannot be read gives a length of 0 below, which
  // counts as locked.
  EnableFirmwarePrivileges();
  UINT8 value[kUnlockBytes];
  FillBlock(value, 0, sizeof(value));
  UINT32 read = WinGetFirmwareEnvironmentVariable(u"CRFBIOS", u"{eed54281-1c11-4358-bf5a-f64995fbf11b}",
                                                  value, sizeof(value));
  bool unlocked = read != 0;
  // The comparison includes the terminator, so a longer text that merely begins with the value
  // does not match. Each character must also have a zero high byte.
  for (UINT32 i = 0; unlocked && i < sizeof(kUnlockValue); ++i) {
    unlocked = value[2 * i] == static_cast<UINT8>(kUnlockValue[i]) && value[2 * i + 1] == 0;
  }
  if (unlocked) {
    TVIO_SendDebugString(u"BIOS Cross-Flashing is unlocked");
    return 0;
  }
  TVIO_SendDebugString(u"BIOS Cross-Flashing is locked");
  return kCrossFlashRefused;
}

UINT32 CheckCrossFlashList(const UINT8 *image, const char *currentName, const char *imageName) {
  const char *opName = "OFBDPrepareSecureFlashUpdate";
  bool same = TextEquals(imageName, currentName, kProjectNameField);
  TVIO_SendDebugString(u"%S : TVEX_strcmp(ImageProjectName = %S | ProjectName = %S) = %X", opName, imageName,
                       currentName, static_cast<UINT32>(same));
  UINT32 partSize = Config().FlashPartSize;
  UINT32 list = kNotFound, listEnd = kNotFound;
  FindSignaturePair(image, partSize, u"$QFWLIST$", u"$QFWLISTEND$", &list, &listEnd);
  TVIO_SendDebugString(u"%S : Find $QFWLIST$ = %X|%X", opName, list, listEnd);
  UINT32 total = 0;
  bool markers = list != kNotFound && listEnd != kNotFound;
  if (markers) {
    // The marker was found inside the part, so the subtraction cannot wrap. At least 94 bytes from
    // the marker on guarantee that the count at 90 to 93 is readable; otherwise the total stays 0.
    if (partSize - list >= kWhitelistEntriesOffset)
      total = ReadUnaligned32(image + list + kWhitelistCountOffset);
    TVIO_SendDebugString(u"%S : TevoCrossFlashingTb.TotalProjectID = %d", opName, total);
  }
  // Equal names need neither list nor unlock; the search above then only feeds the log.
  if (same) return 0;
  // The firmware variable is read only when both markers exist.
  if (!markers || IsCrossFlashUnlocked() != 0) return kCrossFlashRefused;

  // Indices are 16 bits wide: a larger count is taken as 65535 entries. Entries never reach past
  // the searched part of the image.
  UINT32 entries = total > 0xFFFF ? 0xFFFF : total;
  // Whole entries that fit before the end of the part: with 512 bytes from the marker on, (512 -
  // 94) / 30 gives 13.
  UINT32 room = partSize - list >= kWhitelistEntriesOffset
                    ? (partSize - list - kWhitelistEntriesOffset) / kWhitelistEntrySize
                    : 0;
  if (entries > room) entries = room;
  const char *table = reinterpret_cast<const char *>(image + list + kWhitelistEntriesOffset);
  for (UINT32 i = 0; i < entries; ++i) {
    char entry[kWhitelistEntrySize + 1];
    TakeEntry(table, i, entry);
    TVIO_SendDebugString(u"%S : %X %S", opName, i, entry);
    if (!TextEquals(entry, currentName, kProjectNameField)) continue;
    TVIO_SendDebugString(u"%S : This image has support this project. [%S]", opName, currentName);
    // The running project is listed, so the image's own project is now sought from the first entry
    // again; the order of the two in the list does not matter.
    for (UINT32 k = 0; k < entries; ++k) {
      char other[kWhitelistEntrySize + 1];
      TakeEntry(table, k, other);
      TVIO_SendDebugString(u"%S : %X %S", opName, k, other);
      if (TextEquals(other, imageName, kProjectNameField)) {
        TVIO_SendDebugString(u"%S : And it was while project name [%S]", opName, imageName);
        return 0;
      }
    }
    // That pass covered the whole list, so a second entry with the running project's name could
    // not change the answer.
    return kCrossFlashRefused;
  }
  return kCrossFlashRefused;
}
