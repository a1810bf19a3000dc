// Read-back of the running BIOS.
#include "tests/flash_agent/agent_fixture.h"

TEST_F(AgentTest, ReadBackReturnsTheWholeBios) {
  struct Case {
    UINT32 flashSize;
    UINT32 romReads;  // the set-up's read, then the lower part of a BIOS above 16 MiB
  } cases[] = {{0x01300000, 2}, {0x00800000, 1}, {0x01000000, 1}};
  for (const Case &c : cases) {
    SetUp();
    Cfg().FLASH_SIZE = c.flashSize;
    std::vector<uint8_t> flash = MakeFlash(BootEfi{});
    SetFlash(flash);
    std::vector<uint8_t> buffer(c.flashSize);
    UINT32 size = c.flashSize;  // exactly FLASH_SIZE is enough
    EXPECT_EQ(TVEX_get_bios_image(buffer.data(), &size), 0u);
    EXPECT_EQ(size, c.flashSize);
    EXPECT_EQ(memcmp(buffer.data(), flash.data() + kFlashPartSize - c.flashSize, c.flashSize), 0)
        << std::hex << c.flashSize;
    EXPECT_EQ(HWSIM_Counter(HWSIM_ROM_READS), c.romReads);
    EXPECT_EQ(Message(), "Image read sucessfully completed.");
    // The region pass's begin and end around the copy, and nothing written.
    EXPECT_EQ(PortEvents(), (std::vector<std::string>{"smi 20", "notify 20", "notify 24", "smi 24"}));
    EXPECT_EQ(HWSIM_Counter(HWSIM_REGION_PASSES), 1u);
    EXPECT_EQ(HWSIM_Counter(HWSIM_REGION_PIECES), 0u);
  }
}

TEST_F(AgentTest, ReadBackRefusals) {
  struct Case {
    const char *name;
    UINT32 bufferSize;
    UINT32 setting;
    UINT32 expected;
    const char *message;
    UINT32 romReads;
  } cases[] = {
      {"short buffer", kFlashSize - 1, 0, 0x80000021, "Incorrect bios size in DMI.", 0},
      {"set-up fails", kFlashSize, HWSIM_FAIL_ROM_READ, 0x80000020, "Incorrect bios size in DMI.", 1},
      {"lower part unreadable", kFlashSize, HWSIM_FAIL_ROM_READ_AT, 0x80000020, "Incorrect bios size in DMI.",
       2},
      {"BIOS Guard", kFlashSize, HWSIM_BIOS_GUARD_ACTIVE, 0x80001004,
       "BIOS backup is not supported due to security policy.", 1},
  };
  for (const Case &c : cases) {
    SetUp();
    if (c.setting == HWSIM_FAIL_ROM_READ_AT)
      HWSIM_Set(c.setting, 2);
    else if (c.setting != 0)
      HWSIM_Set(c.setting, 1);
    std::vector<uint8_t> buffer(kFlashSize, 0xEE);
    UINT32 size = c.bufferSize;
    EXPECT_EQ(TVEX_get_bios_image(buffer.data(), &size), c.expected) << c.name;
    EXPECT_EQ(size, c.bufferSize) << c.name;
    EXPECT_EQ(Message(), c.message) << c.name;
    EXPECT_EQ(HWSIM_Counter(HWSIM_ROM_READS), c.romReads) << c.name;
    EXPECT_EQ(HWSIM_Counter(HWSIM_LIVE_BLOCKS), 4u * (c.romReads != 0 && c.setting != HWSIM_FAIL_ROM_READ))
        << c.name;
    // Only a read that got as far as the copy sends the begin and end commands.
    EXPECT_EQ(HWSIM_PortEventCount(), c.setting == HWSIM_FAIL_ROM_READ_AT ? 4u : 0u) << c.name;
  }
  EXPECT_TRUE(Logged("TVEX_get_bios_image [TVEX_caller_id] = 100"));
}
