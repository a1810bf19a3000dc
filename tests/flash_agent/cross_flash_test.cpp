// Cross-flash whitelist entries and the firmware lock variable.
#include "flash_agent/compat_checks.h"
#include "tests/flash_agent/agent_fixture.h"

// The value must be the four UTF-16 characters exactly, 8 bytes, or 10 with a terminator whose two
// bytes are both zero. The near misses each break one part of that rule: length, terminator, case
// or character width.
TEST_F(AgentTest, CrossFlashVariableUnlocksOnlyWithTheExactValue) {
  struct Case {
    const char *name;
    bool present;
    std::vector<UINT8> value;
    UINT32 expected;
  } cases[] = {
      {"value with terminator", true, Utf16Bytes("QZRW", true), 0},
      {"eight bytes, no terminator", true, Utf16Bytes("QZRW", false), 0},
      // Ten bytes that fit the buffer: the terminator's place holds a character.
      {"the text, a character for its terminator", true, Utf16Bytes("QZRWX", false), kCrossFlashRefused},
      {"the text, terminator's high byte set",
       true,
       {'Q', 0, 'Z', 0, 'R', 0, 'W', 0, 0, 1},
       kCrossFlashRefused},
      {"the text and one byte", true, {'Q', 0, 'Z', 0, 'R', 0, 'W', 0, 'X'}, kCrossFlashRefused},
      {"longer than the buffer", true, Utf16Bytes("QZRW\x01", true), kCrossFlashRefused},
      {"other value", true, Utf16Bytes("QZRX", true), kCrossFlashRefused},
      {"lower case", true, Utf16Bytes("qzrw", true), kCrossFlashRefused},
      {"narrow text", true, {'Q', 'Z', 'R', 'W', 0}, kCrossFlashRefused},
      {"absent", false, {}, kCrossFlashRefused},
  };
  for (const Case &c : cases) {
    SetUp();
    Fake().hasCrossFlashVariable = c.present;
    Fake().crossFlashVariable = c.value;
    // Despite its name the function returns 0 for unlocked and kCrossFlashRefused otherwise, so
    // its result must not be used as a plain truth value.
    EXPECT_EQ(IsCrossFlashUnlocked(), c.expected) << c.name;
    EXPECT_EQ(Fake().lastVariableName, u"CRFBIOS");
    EXPECT_EQ(Fake().lastVariableGuid, u"{eed54281-1c11-4358-bf5a-f64995fbf11b}");
    EXPECT_TRUE(
        Logged(c.expected == 0 ? "BIOS Cross-Flashing is unlocked" : "BIOS Cross-Flashing is locked"));
  }
}

TEST_F(AgentTest, PrivilegesAreEnabledTogether) {
  EXPECT_TRUE(EnableFirmwarePrivileges());
  EXPECT_EQ(Fake().tokenAccess, 0x20u);
  EXPECT_EQ(Fake().privilegesEnabled,
            (std::vector<std::u16string>{u"SeSystemEnvironmentPrivilege", u"SeBackupPrivilege",
                                         u"SeRestorePrivilege"}));
  // The token must be closed again once the privileges are set.
  EXPECT_EQ(Fake().openTokens, 0u);
  Fake().failAdjust = true;
  EXPECT_FALSE(EnableFirmwarePrivileges());
  Fake().failOpenToken = true;
  EXPECT_FALSE(EnableFirmwarePrivileges());
}

// Both projects must be listed, in whichever order, and the variable must be unlocked as well.
// Equal project names pass before any of this matters: that row has no list and is locked, yet
// expects 0.
TEST_F(AgentTest, WhitelistMustNameBothProjects) {
  struct Case {
    const char *name;
    std::vector<std::string> entries;
    bool endMarker;
    bool unlocked;
    const char *current;
    const char *incoming;
    UINT32 expected;
  } cases[] = {
      {"both named", {"A1", "OLD", "NEW"}, true, true, "OLD", "NEW", 0},
      {"image project first", {"NEW", "OLD"}, true, true, "OLD", "NEW", 0},
      {"running project missing", {"NEW"}, true, true, "OLD", "NEW", kCrossFlashRefused},
      {"image project missing", {"OLD"}, true, true, "OLD", "NEW", kCrossFlashRefused},
      {"locked", {"OLD", "NEW"}, true, false, "OLD", "NEW", kCrossFlashRefused},
      {"no end marker", {"OLD", "NEW"}, false, true, "OLD", "NEW", kCrossFlashRefused},
      {"same project, no list needed", {}, false, false, "OLD", "OLD", 0},
      {"prefix is not a match", {"OLDX", "NEW"}, true, true, "OLD", "NEW", kCrossFlashRefused},
  };
  for (const Case &c : cases) {
    SetUp();
    Fake().hasCrossFlashVariable = c.unlocked;
    Fake().crossFlashVariable = Utf16Bytes("QZRW", true);
    // Zero-filled, so the only list or end marker to be found is the one placed below.
    std::vector<uint8_t> image(kFlashPartSize, 0);
    if (!c.entries.empty() || c.endMarker) PutWhitelist(image, 0x4000, c.entries, c.endMarker);
    EXPECT_EQ(CheckCrossFlashList(image.data(), c.current, c.incoming), c.expected) << c.name;
    bool same = std::string(c.current) == c.incoming;
    // The logged result is 1 for equal names and 0 for different ones, the reverse of what strcmp
    // would suggest.
    std::string compared =
        "OFBDPrepareSecureFlashUpdate : TVEX_strcmp(ImageProjectName = " + std::string(c.incoming) +
        " | ProjectName = " + c.current + ") = " + (same ? "1" : "0");
    EXPECT_TRUE(Logged(compared)) << compared;
  }
}

TEST_F(AgentTest, WhitelistCountNeverReachesPastThePart) {
  std::vector<uint8_t> image(kFlashPartSize, 0);
  // From here the entries start 94 bytes on, which leaves 106 bytes: room for three entries of 30,
  // while a fourth would cross the end of the part.
  size_t at = kFlashPartSize - 200;
  PutWhitelist(image, at, {"OLD"});
  UINT32 huge = 0xFFFFFFFF;
  // Replaces the count of 1 that PutWhitelist stored. Trusting it would walk far outside the
  // vector.
  memcpy(image.data() + at + 90, &huge, 4);
  Fake().hasCrossFlashVariable = true;
  Fake().crossFlashVariable = Utf16Bytes("QZRW", true);
  EXPECT_EQ(CheckCrossFlashList(image.data(), "OLD", "NEW"), kCrossFlashRefused);
  // The first entry is still read and matched; the refusal comes from "NEW" not being found.
  EXPECT_TRUE(Logged("OFBDPrepareSecureFlashUpdate : This image has support this project. [OLD]"));
}

// An entry without its NUL, the last bytes of the part: read as 30 characters, never past the part.
TEST_F(AgentTest, WhitelistEntryWithoutNulEndsAtItsField) {
  std::vector<uint8_t> image(kFlashPartSize, 0);
  // A header of 94 bytes and two entries of 30 end exactly at the part's last byte.
  size_t at = kFlashPartSize - (94 + 2 * 30);
  PutWhitelist(image, at, {"OLD"}, false);
  // No room is left behind the entries, so the end marker goes elsewhere in the part; without one
  // the list would be refused for that reason instead.
  memcpy(image.data() + 0x1000, "$QFWLISTEND$", 12);
  // PutWhitelist counted one entry; the second is written by hand below, filling its field with 30
  // characters and no NUL.
  UINT32 count = 2;
  memcpy(image.data() + at + 90, &count, 4);
  memset(image.data() + at + 94 + 30, 'X', 30);
  Fake().hasCrossFlashVariable = true;
  Fake().crossFlashVariable = Utf16Bytes("QZRW", true);
  EXPECT_EQ(CheckCrossFlashList(image.data(), "OLD", "NEW"), kCrossFlashRefused);
  // The 1 is the entry's index, counted from 0, and the text must stop after exactly 30
  // characters.
  EXPECT_TRUE(Logged("OFBDPrepareSecureFlashUpdate : 1 " + std::string(30, 'X')));
}
