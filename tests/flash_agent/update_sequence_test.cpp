// Callers, flags, mode choice, the set-up's read rule and release, and the region pass.
#include "tests/flash_agent/agent_fixture.h"

TEST_F(AgentTest, CallersThatMayValidate) {
  struct Case {
    UINT32 caller;
    UINT32 expected;
  } cases[] = {{0x0100, 0},          {0x01FF, 0},          {0x0202, 0},
               {0x2101, 0},          {0xABCD0202, 0},      {0x0101, 0},
               {0x0201, 0x80000022}, {0x0000, 0x80000022}, {0xFFFFFFFF, 0x80000022}};
  for (const Case &c : cases) {
    SetUp();
    TVEX_caller_id = c.caller;
    TVEX_block_count = 99;
    std::vector<uint8_t> image = MakeImage(BootEfi{});
    EXPECT_EQ(Check(image), c.expected) << std::hex << c.caller;
    if (c.expected != 0) {
      EXPECT_EQ(TVEX_block_count, 0u) << "a refused check still clears the count";
      EXPECT_EQ(HWSIM_Counter(HWSIM_ROM_READS), 0u);
    }
  }
}

TEST_F(AgentTest, ModeChoiceLastRuleWins) {
  struct Case {
    UINT8 support, meud;
    UINT32 apl;
    const char *log;
  } cases[] = {{0, 0, 0, "[PEFlashUpdateMode] SmiFlashMode"},
               {1, 0, 0, "[PEFlashUpdateMode] BiosGuardMode"},
               {0, 1, 0, "[PEFlashUpdateMode] BiosGuardMeUpMode"},
               {1, 1, 0x400000, "[PEFlashUpdateMode] APLMode"}};
  for (const Case &c : cases) {
    SetUp();
    Cfg().BiosGuardSupport = c.support;
    Cfg().BIOS_GUARD_MEUD_SUPPORT = c.meud;
    Cfg().AplFlashSize = c.apl;
    SetFlash(Filler(kFlashPartSize, 1));  // no running record: the call ends at STEP1
    std::vector<uint8_t> image(16, 0);
    EXPECT_EQ(TVEX_update_bios_firmware(image.data(), nullptr, 0), 0x80000010u);
    EXPECT_TRUE(Logged(c.log)) << c.log;
  }
  // With no rule the mode keeps its value.
  Cfg().BiosGuardSupport = 0;
  Cfg().BIOS_GUARD_MEUD_SUPPORT = 0;
  Cfg().AplFlashSize = 0;
  HWSIM_ClearLog();
  std::vector<uint8_t> image(16, 0);
  // APLMode stays, and with an AplFlashSize of 0 the set-up has nothing to read.
  EXPECT_EQ(TVEX_update_bios_firmware(image.data(), nullptr, 0), 0x80000020u);
  EXPECT_TRUE(Logged("[PEFlashUpdateMode] APLMode"));
}

TEST_F(AgentTest, SetUpReadsAtMost16MiBFromTheTopOfThePart) {
  struct Case {
    UINT32 flashSize, partSize, apl;
    UINT32 size, offset;
  } cases[] = {
      {0x01300000, 0x02000000, 0, 0x01000000, 0x01000000},  // this build
      {0x00800000, 0x01000000, 0, 0x00800000, 0x00800000},        {0x01000000, 0x01000000, 0, 0x01000000, 0},
      {0x02000000, 0x02000000, 0, 0x01000000, 0x01000000},  // whole part above 16 MiB: upper half
      {0x01300000, 0x02000000, 0x400000, 0x00400000, 0x01C00000},
  };
  for (const Case &c : cases) {
    SetUp();
    Cfg().FLASH_SIZE = c.flashSize;
    Cfg().FlashPartSize = c.partSize;
    Cfg().AplFlashSize = c.apl;
    SetFlash(Filler(c.partSize, 1));
    std::vector<uint8_t> image(16, 0);
    EXPECT_EQ(TVEX_update_bios_firmware(image.data(), nullptr, 0), 0x80000010u);
    EXPECT_EQ(HWSIM_Counter(HWSIM_LAST_ROM_SIZE), c.size) << std::hex << c.flashSize;
    EXPECT_EQ(HWSIM_Counter(HWSIM_LAST_ROM_OFFSET), c.offset) << std::hex << c.flashSize;
  }
  EXPECT_TRUE(Logged("FLASH_SIZE > 0x1000000, only GetROMData 0x1000000"));
}

TEST_F(AgentTest, SetUpFailuresReleaseWhatWasObtained) {
  struct Case {
    UINT32 failAllocationAt;
    bool failRead;
  } cases[] = {{0, true}, {1, false}, {2, false}, {3, false}, {6, false}};
  for (const Case &c : cases) {
    SetUp();
    HWSIM_Set(HWSIM_FAIL_ALLOCATION_AT, c.failAllocationAt);
    HWSIM_Set(HWSIM_FAIL_ROM_READ, c.failRead);
    std::vector<uint8_t> image = MakeImage(BootEfi{});
    EXPECT_EQ(Check(image), 0x80000020u) << c.failAllocationAt;
    EXPECT_EQ(HWSIM_Counter(HWSIM_LIVE_BLOCKS), 0u) << c.failAllocationAt;
    EXPECT_TRUE(Logged("[update_bios_firmware_core] 80000020 = initialize_parameters"));
  }
}

TEST_F(AgentTest, EveryCallReleasesItsSetUpBuffers) {
  std::vector<uint8_t> image = MakeImage(BootEfi{});
  BootEfi other;
  other.brand = "NONE";
  SetFlash(MakeFlash(other));
  EXPECT_EQ(Check(image), 0x80000004u);
  EXPECT_EQ(HWSIM_Counter(HWSIM_LIVE_BLOCKS), 4u) << "only the BIOS Guard SMI buffers stay";
  SetFlash(MakeFlash(BootEfi{}));
  EXPECT_EQ(Check(image), 0u);
  // The BIOS Guard SMI buffers and the two OFBD blocks stay for the process.
  EXPECT_EQ(HWSIM_Counter(HWSIM_LIVE_BLOCKS), 6u);
}

TEST_F(AgentTest, RegionPassRunsForTheseCallersAndFlags) {
  struct Case {
    UINT32 caller;
    UINT32 flags;
    bool regionPass;
  } cases[] = {
      {0x0100, 0, true},
      {0x0101, 0, false},
      {0x0101, FLAG_WRITE_REGIONS, true},
      {0x0202, 0, false},
      {0x0000, FLAG_WRITE_REGIONS, false},  // caller 0: flags are ignored
      {0x0202, FLAG_VALIDATE_ONLY, true},
  };
  for (const Case &c : cases) {
    SetUp();
    UseSmiSecureFlash();
    TVEX_caller_id = c.caller;
    std::vector<uint8_t> image = Capsule(kCapImageSize);
    EXPECT_EQ(Update(image, c.flags), 0u);
    bool counted = (c.flags & FLAG_VALIDATE_ONLY) != 0;
    UINT32 expected = !c.regionPass ? 0u : counted ? kRegionBlocks : 0u - kRegionBlocks;
    EXPECT_EQ(TVEX_block_count, expected) << std::hex << c.caller << " " << c.flags;
    EXPECT_EQ(Message() == "BIOS update successfully completed. ", c.regionPass) << std::hex << c.caller;
  }
}

TEST_F(AgentTest, RegionPassCutsRangesInto4KiBPieces) {
  struct Case {
    const char *name;
    RegionRange first, fifth;
    UINT32 blocks;
  } cases[] = {
      // An empty range adds nothing; 0x1001 bytes are two pieces, the last one byte long.
      {"short last piece", {0x00D30000, 0}, {0x00300000, 0x1001}, kRegionBlocks - 0x60 + 2},
      {"exact multiple", {0x00D30000, 0x60000}, {0x00300000, 0x2000}, kRegionBlocks + 2},
      // A length reaching the top of the 32-bit space ends with its short last piece.
      {"length 0xFFFFFFFF", {0x00D30000, 0x60000}, {0x00300000, 0xFFFFFFFF}, kRegionBlocks + 0x100000},
  };
  for (const Case &c : cases) {
    SetUp();
    UseSmiSecureFlash();
    Cfg().RegionTable[0] = c.first;
    Cfg().RegionTable[4] = c.fifth;
    std::vector<uint8_t> image = Capsule(kCapImageSize);
    EXPECT_EQ(Check(image), 0u) << c.name;
    EXPECT_EQ(TVEX_block_count, c.blocks) << c.name;
  }
}
