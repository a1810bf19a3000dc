// STEP1 to STEP8: running firmware, configuration and new image.
#include "tests/flash_agent/agent_fixture.h"

namespace {
struct StepCase {
  const char *name;
  BootEfi running;
  BootEfi incoming;
  bool whitelist;  // the image carries "$QFWLIST$" naming both projects
  UINT32 expected;
  const char *lastStep;
};
}  // namespace

TEST_F(AgentTest, CompatibilityStepsStopAtTheFirstFailure) {
  BootEfi ok;
  BootEfi otherProject = ok, otherProject2 = ok, otherBrand = ok, otherExtra = ok, newerBoard = ok;
  otherProject.project = "OTHER";
  otherProject2.project2 = "OTHER";
  otherBrand.brand = "TEVX";
  otherExtra.extra = "X";
  newerBoard.hwCompat = 2;
  BootEfi newProject = ok;
  newProject.project = "NEWPRJ";
  BootEfi otherProjectAndBrand = otherProject;
  otherProjectAndBrand.brand = "TEVX";
  const StepCase cases[] = {
      {"all agree", ok, ok, false, 0, "STEP9"},
      {"running extra tag", otherExtra, ok, false, 0x80000001, "STEP1"},
      {"running project", otherProject, ok, false, 0x80000002, "STEP2"},
      {"running project 2", otherProject2, ok, false, 0x80000003, "STEP3"},
      {"brand", otherBrand, ok, false, 0x80000004, "STEP4"},
      {"board newer", newerBoard, ok, false, 0x80000005, "STEP5"},
      {"image extra tag", ok, otherExtra, false, 0x80000006, "STEP6"},
      {"image project", ok, newProject, false, 0x80000002, "STEP8"},
      // The whitelist lifts the name steps, and only those.
      {"running project, whitelisted", otherProject, ok, true, 0, "STEP9"},
      {"running project 2, whitelisted", otherProject2, ok, true, 0, "STEP9"},
      {"image project, whitelisted", ok, newProject, true, 0, "STEP9"},
      {"whitelisted, brand", otherProjectAndBrand, ok, true, 0x80000004, "STEP4"},
  };
  for (const StepCase &c : cases) {
    SetUp();
    SetFlash(MakeFlash(c.running));
    std::vector<uint8_t> image = MakeImage(c.incoming);
    if (c.whitelist) PutWhitelist(image, 0x100000, {c.running.project, c.incoming.project});
    // Unlocked, so that the hand-off takes a whitelisted image of another project.
    Fake().hasCrossFlashVariable = true;
    Fake().crossFlashVariable = Utf16Bytes("QZRW", true);
    EXPECT_EQ(Check(image), c.expected) << c.name;
    EXPECT_EQ(LastStep(), c.lastStep) << c.name;
    EXPECT_EQ(Logged("[WHL] Find $QFWLIST$ " + std::to_string(0x100000)), c.whitelist) << c.name;
  }
}

TEST_F(AgentTest, MissingRecordsAreReported) {
  std::vector<uint8_t> flash = Filler(kFlashPartSize, 3);
  SetFlash(flash);
  std::vector<uint8_t> image = MakeImage(BootEfi{});
  EXPECT_EQ(Check(image), 0x80000010u);

  SetUp();
  std::vector<uint8_t> noRecord = Filler(kMeUdImageSize, 5);
  EXPECT_EQ(Check(noRecord), 0x80000006u);
  EXPECT_EQ(LastStep(), "STEP5");

  // No image at all reads as an image without a record, in the BIOS Guard and the SMI flash
  // modes alike (the SMI mode's window starts inside the image); with another running project it
  // lacks the whitelist too.
  for (bool smiFlash : {false, true}) {
    SetUp();
    if (smiFlash) UseSmiSecureFlash();
    EXPECT_EQ(TVEX_check_bios_image(nullptr, nullptr, 0), 0x80000006u) << smiFlash;
    EXPECT_EQ(LastStep(), "STEP5");
    EXPECT_EQ(TVEX_update_bios_firmware(nullptr, nullptr, 0), 0x80000006u) << smiFlash;
    SetUp();
    if (smiFlash) UseSmiSecureFlash();
    BootEfi otherProject;
    otherProject.project = "OTHER";
    SetFlash(MakeFlash(otherProject));
    EXPECT_EQ(TVEX_check_bios_image(nullptr, nullptr, 0), 0x80000002u) << smiFlash;
  }
}

TEST_F(AgentTest, HardwareCompatibleVersionIgnoresBit31AndPassesWhenEqual) {
  struct Case {
    UINT32 library;
    UINT8 board;
    UINT32 expected;
  } cases[] = {{0x80000001, 1, 0},
               {0x00000001, 1, 0},
               {0x80000003, 2, 0},
               {0x80000001, 2, 0x80000005},
               {0x00000000, 1, 0x80000005}};
  for (const Case &c : cases) {
    SetUp();
    TVEX_hardware_compatible_version = c.library;
    BootEfi running;
    running.hwCompat = c.board;
    SetFlash(MakeFlash(running));
    std::vector<uint8_t> image = MakeImage(BootEfi{});
    EXPECT_EQ(Check(image), c.expected) << std::hex << c.library << " vs " << int(c.board);
    EXPECT_TRUE(Logged("Flash : HARDWARE_COMPATIBLE_VERSION " + std::to_string(c.library & 0x7FFFFFFF)));
    EXPECT_TRUE(Logged("Board : HARDWARE_COMPATIBLE_VERSION " + std::to_string(c.board)));
  }
}

TEST_F(AgentTest, ExtraTagOfTheConfigurationMustMatchBothRecords) {
  memcpy(Cfg().ExtraTag, "EU", 3);
  BootEfi tagged;
  tagged.extra = "EU";
  SetFlash(MakeFlash(tagged));
  std::vector<uint8_t> image = MakeImage(tagged);
  EXPECT_EQ(Check(image), 0u);
  SetUp();
  memcpy(Cfg().ExtraTag, "EU", 3);
  std::vector<uint8_t> untagged = MakeImage(BootEfi{});
  SetFlash(MakeFlash(tagged));
  EXPECT_EQ(Check(untagged), 0x80000006u);
}

TEST_F(AgentTest, RunningFirmwareOfAnotherModelNeedsTheWhitelist) {
  BootEfi other;
  other.project = "OTHER";
  other.project2 = "OTHER";
  SetFlash(MakeFlash(other));
  // The steps only need the list to exist; the OFBD hand-off then tests its entries.
  std::vector<uint8_t> image = MakeImage(BootEfi{});
  PutWhitelist(image, 0x200000, {"OTHER", "K7Q2RN"});
  EXPECT_EQ(Check(image), 0x80001001u) << "locked: refused by the hand-off";
  EXPECT_TRUE(Logged("STEP9"));
  EXPECT_TRUE(Logged("[WHL] Find $QFWLIST$ " + std::to_string(0x200000)));
  Fake().hasCrossFlashVariable = true;
  Fake().crossFlashVariable = Utf16Bytes("QZRW", true);
  EXPECT_EQ(Check(image), 0u);
}

TEST_F(AgentTest, ImageWindowFollowsTheMode) {
  // Without BIOS Guard the record must lie in the image's boot-block window.
  struct Case {
    UINT32 recordAt;
    UINT32 expected;
  } cases[] = {{kFlashSize - kBootBlockSize, 0},
               {kFlashSize - 9, 0x80000002},  // texts past the window end read as empty: another project
               {kFlashSize - kBootBlockSize - 1, 0x80000006},
               {kFlashSize, 0x80000006}};
  for (const Case &c : cases) {
    SetUp();
    Cfg().BiosGuardSupport = 0;
    Cfg().BIOS_GUARD_MEUD_SUPPORT = 0;
    std::vector<uint8_t> image = MakeImage(BootEfi{}, kCapImageSize, c.recordAt);
    UINT32 result = Check(image);
    if (c.expected == 0)
      EXPECT_NE(result, 0x80000006u) << std::hex << c.recordAt;
    else
      EXPECT_EQ(result, c.expected) << std::hex << c.recordAt;
  }
}
