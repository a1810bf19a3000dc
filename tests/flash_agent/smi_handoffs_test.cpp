// Whole-image SMI secure flash, the APL variant and both BIOS Guard hand-offs.
#include "tests/flash_agent/agent_fixture.h"

// Unlike the OFBD path, this hand-off lets the check go on to the region pass, which counts the
// blocks. The update finds the hand-off done and goes straight to its own region pass.
TEST_F(AgentTest, SmiSecureFlashHandsOverTheCapsuleOnce) {
  UseSmiSecureFlash();
  std::vector<uint8_t> image = Capsule(kCapImageSize);
  EXPECT_EQ(Check(image), 0u);
  const UINT8 *received = nullptr;
  ASSERT_EQ(HWSIM_Received(HWSIM_WHOLE_IMAGE, &received), kCapImageSize);
  EXPECT_EQ(memcmp(received, image.data(), kCapImageSize), 0);
  EXPECT_TRUE(Logged("Token [INSTALL_SECURE_FLASH_SW_SMI_HNDL] Disable."));
  EXPECT_TRUE(Logged("TVEX_AllocateMemory TVEX_SmiFlash Success"));
  EXPECT_EQ(TVEX_block_count, kRegionBlocks);
  EXPECT_EQ(Update(image), 0u);
  EXPECT_EQ(HWSIM_SmiCount(0x40), 1u) << "a later hand-off returns 0 at once";
  // The update subtracts one per piece from what the check counted, so a matching pair ends at 0.
  EXPECT_EQ(TVEX_block_count, 0u);
  EXPECT_EQ(Message(), "BIOS update successfully completed. ");
}

TEST_F(AgentTest, SmiSecureFlashFailures) {
  UseSmiSecureFlash();
  // Long enough for a capsule but without a capsule header, so it is turned away before SMI 0x40:
  // the count of 2 at the end covers just the rejected capsule and its retry.
  std::vector<uint8_t> notCapsule = MakeImage(BootEfi{}, 0x800 + kCapImageSize);
  EXPECT_EQ(Check(notCapsule), 0x80001000u);
  EXPECT_EQ(Message(), "The file format is not correct. Ensure that the filename extension is .CAP.");

  std::vector<uint8_t> image = Capsule(kCapImageSize);
  HWSIM_Set(HWSIM_REJECT_IMAGE, 1);
  EXPECT_EQ(Check(image), 0x80001002u);
  EXPECT_TRUE(Logged("Security verification failed."));
  HWSIM_Set(HWSIM_REJECT_IMAGE, 0);
  EXPECT_EQ(Check(image), 0u) << "a failed hand-off does not count";
  EXPECT_EQ(HWSIM_SmiCount(0x40), 2u);
}

TEST_F(AgentTest, AplModeReadsItsAreaAndCopiesThePart) {
  UseSmiSecureFlash();
  Cfg().AplFlashSize = 0x400000;
  BootEfi running;
  // Filler alone carries no BootEfi record, so the check can pass only if set-up reads the APL
  // area, where the one record is placed.
  std::vector<uint8_t> flash = Filler(kFlashPartSize, 9);
  PutBootEfi(flash, kFlashPartSize - 0x400000 + 0x1000, running);  // the APL area is the top of the part
  SetFlash(flash);
  std::vector<uint8_t> image = Capsule(kCapImageSize);
  EXPECT_EQ(Check(image), 0u);
  EXPECT_TRUE(Logged("[PEFlashUpdateMode] APLMode"));
  EXPECT_EQ(HWSIM_Counter(HWSIM_LAST_ROM_SIZE), 0x400000u);
  EXPECT_EQ(HWSIM_Counter(HWSIM_LAST_ROM_OFFSET), kFlashPartSize - 0x400000);
  const UINT8 *received = nullptr;
  ASSERT_EQ(HWSIM_Received(HWSIM_WHOLE_IMAGE, &received), kCapImageSize);
  // The SMI reports the capsule's size, but the comparison covers only the first kFlashPartSize
  // bytes, the part this mode copies.
  EXPECT_EQ(memcmp(received, image.data(), kFlashPartSize), 0);
}

// MEUD support selects the mode, so both cases log it. The hand-off itself also needs
// BiosGuardSupport equal to 1; with 2 the check still returns 0 but raises no whole-image SMI.
TEST_F(AgentTest, ConfiguredBiosGuardNeedsSupportOfExactlyOne) {
  struct Case {
    UINT8 support;
    UINT32 wholeImageCalls;
  } cases[] = {{1, 1}, {2, 0}};
  for (const Case &c : cases) {
    SetUp();
    Cfg().BiosGuardSupport = c.support;
    Cfg().BiosFlashTransferSmiNumber = 0x40;
    HWSIM_Set(HWSIM_WHOLE_IMAGE_SMI, 0x40);
    std::vector<uint8_t> image = MakeImage(BootEfi{});
    EXPECT_EQ(Check(image), 0u);
    EXPECT_TRUE(Logged("[PEFlashUpdateMode] BiosGuardMeUpMode"));
    EXPECT_EQ(HWSIM_Counter(HWSIM_WHOLE_IMAGE_CALLS), c.wholeImageCalls) << int(c.support);
    if (c.wholeImageCalls != 0) {
      const UINT8 *received = nullptr;
      ASSERT_EQ(HWSIM_Received(HWSIM_WHOLE_IMAGE, &received), kMeUdImageSize);
      EXPECT_EQ(memcmp(received, image.data(), kMeUdImageSize), 0);
    }
  }
}

// The check uploads the pieces and sends one command; the update relies on that upload and sends
// just its own command, so two commands are counted after the pair.
TEST_F(AgentTest, FirmwareReportedBiosGuardUploadsDuringTheCheckOnly) {
  UseFirmwareBiosGuard();
  constexpr UINT32 kCapsule = 0x800 + kFlashSize;
  std::vector<uint8_t> image = Capsule(kCapsule, kCapsule);
  TVEX_caller_id = 0x0101;
  EXPECT_EQ(Check(image), 0u);
  EXPECT_EQ(HWSIM_Counter(HWSIM_BG_PIECES), (kCapsule + 0xFFF) / 0x1000);
  EXPECT_EQ(TVEX_block_count, kRegionBlocks) << "caller 0x0101 counts blocks in a check";
  EXPECT_EQ(HWSIM_Counter(HWSIM_BG_STATUS_QUERIES), 1u);

  EXPECT_EQ(Update(image), 0u);
  EXPECT_EQ(HWSIM_Counter(HWSIM_BG_PIECES), (kCapsule + 0xFFF) / 0x1000) << "no second upload";
  EXPECT_EQ(HWSIM_Counter(HWSIM_BG_COMMANDS), 2u);
  EXPECT_EQ(HWSIM_Counter(HWSIM_BG_LAST_OPERATION), 2u);
  EXPECT_EQ(TVEX_block_count, kRegionBlocks) << "caller 0x0101 runs no region pass without bit 4";

  // FLAG_WRITE_REGIONS changes the command's operation from 2 to 4 and lets caller 0x0101 run the
  // region pass, which takes the count back to 0.
  EXPECT_EQ(Update(image, FLAG_WRITE_REGIONS), 0u);
  EXPECT_EQ(HWSIM_Counter(HWSIM_BG_LAST_OPERATION), 4u);
  EXPECT_EQ(TVEX_block_count, 0u);
  EXPECT_EQ(HWSIM_Counter(HWSIM_BG_STATUS_QUERIES), 1u) << "the answer is kept for the process";
}

TEST_F(AgentTest, FirmwareReportedBiosGuardFailures) {
  struct Case {
    const char *name;
    // The size given in the capsule header; the buffer keeps its full length. With 0, a check
    // stops at the upload with 0x80001001, while an update, which uploads nothing, fails at the
    // command with 0x80001002.
    UINT32 capsuleImageSize;
    bool check;
    UINT32 stuckPiece;
    UINT32 expected;
    const char *message;
  } cases[] = {
      {"empty capsule, check", 0, true, 0xFFFFFFFF, 0x80001001, "Failed to securely load BIOS."},
      {"empty capsule, update", 0, false, 0xFFFFFFFF, 0x80001002, "Security verification failed."},
      {"piece refused", 0x800 + kFlashSize, true, 3, 0x80001001, "Failed to securely load BIOS."},
  };
  for (const Case &c : cases) {
    SetUp();
    UseFirmwareBiosGuard();
    HWSIM_Set(HWSIM_STATUS_STUCK_AT_PIECE, c.stuckPiece);
    std::vector<uint8_t> image = Capsule(c.capsuleImageSize, 0x800 + kFlashSize);
    EXPECT_EQ(c.check ? Check(image) : Update(image), c.expected) << c.name;
    EXPECT_EQ(Message(), c.message) << c.name;
  }
  // The last case leaves piece 3 refused, and the update below must start with no earlier check
  // behind it.
  SetUp();
  UseFirmwareBiosGuard();
  std::vector<uint8_t> image = Capsule(0x800 + kFlashSize, 0x800 + kFlashSize);
  EXPECT_EQ(Update(image), 0u) << "an update without a check sends only the command";
  EXPECT_EQ(HWSIM_Counter(HWSIM_BG_PIECES), 0u);
  EXPECT_EQ(HWSIM_Counter(HWSIM_BG_COMMANDS), 1u);
}
