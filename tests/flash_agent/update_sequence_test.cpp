// Callers, flags, mode choice, the set-up's read rule and release, and the region pass.
#include <algorithm>
#include <cstdio>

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

namespace {
std::string Hex(UINT32 value) {
  char text[16];
  snprintf(text, sizeof text, "%X", value);
  return text;
}

// The ranges of this build's region pass in their order, with a short fifth range.
struct Range {
  UINT32 offset, length;
};
std::vector<Range> PassRanges(const TevoFirmwareHeaderFields &c) {
  std::vector<Range> ranges = {{c.FLASH_SIZE - c.BootBlockSize, c.BootBlockSize}};
  for (const RegionRange &r : c.RegionTable) ranges.push_back({r.Offset, r.Size});
  return ranges;
}

UINT32 PieceChecksum(const uint8_t *piece, UINT32 length) {
  UINT32 sum = 0;
  for (UINT32 i = 0; i + 4 <= length; i += 4) {
    UINT32 word;
    memcpy(&word, piece + i, 4);
    sum += word;
  }
  return ~sum;
}

// The flash the command-port handler reassembled: every range as the image holds it at `base`,
// every byte outside the ranges untouched.
void ExpectFlashOfTheRanges(const std::vector<uint8_t> &image, size_t base,
                            const std::vector<Range> &ranges) {
  const UINT8 *flash = nullptr;
  UINT32 size = HWSIM_Received(HWSIM_REGION_FLASH, &flash);
  std::vector<bool> covered(size, false);
  for (const Range &r : ranges) {
    if (r.length == 0) continue;
    ASSERT_LE(r.offset + r.length, size);
    EXPECT_EQ(memcmp(flash + r.offset, image.data() + base + r.offset, r.length), 0) << std::hex << r.offset;
    std::fill(covered.begin() + r.offset, covered.begin() + r.offset + r.length, true);
  }
  size_t stray = 0;
  for (UINT32 i = 0; i < size; ++i) stray += !covered[i] && flash[i] != 0;
  EXPECT_EQ(stray, 0u) << "bytes written outside the ranges";
}
}  // namespace

TEST_F(AgentTest, RegionPassWritesEveryPieceAtItsFlashOffset) {
  UseSmiSecureFlash();
  Cfg().RegionTable[4] = {0x00300000, 0x1003};  // a last piece of 3 bytes past its whole words
  std::vector<uint8_t> image = Capsule(kCapImageSize);
  int target = 0;
  EXPECT_EQ(TVEX_update_bios_firmware(image.data(), &target, 0), 0u);
  ExpectFlashOfTheRanges(image, 0, PassRanges(Cfg()));
  EXPECT_EQ(HWSIM_Counter(HWSIM_REGION_PIECES), kRegionBlocks + 2);
  EXPECT_EQ(HWSIM_Counter(HWSIM_REGION_REFUSALS), 0u);
  EXPECT_EQ(HWSIM_Counter(HWSIM_REGION_PASSES), 1u);
  EXPECT_EQ(HWSIM_NotifiedTarget(), &target) << "the caller's notification target reaches the host";

  // Begin (the firmware first, then the host learns the transfer buffer), each piece erased and
  // written with its record, checksum and data-port value, and the end (the host first).
  const std::vector<std::string> events = PortEvents();
  const UINT32 boot = kFlashSize - kBootBlockSize;
  char piece[160];
  snprintf(piece, sizeof piece, "notify 23 %X 1000 %X", boot, PieceChecksum(image.data() + boot, 0x1000));
  const std::vector<std::string> begin = {
      "smi 20", "notify 20", "notify 22 " + Hex(boot) + " 1000", "data 22", "smi 22 " + Hex(boot) + " 1000",
      piece,    "data 23",   "smi 23 " + Hex(boot) + " 1000"};
  ASSERT_GE(events.size(), begin.size() + 2);
  EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + begin.size()), begin);
  snprintf(piece, sizeof piece, "notify 23 301000 3 %X", PieceChecksum(image.data() + 0x301000, 3));
  const std::vector<std::string> end = {piece, "data 23", "smi 23 301000 3", "notify 24", "smi 24"};
  EXPECT_EQ(std::vector<std::string>(events.end() - end.size(), events.end()), end);
  EXPECT_EQ(events.size(), 2 + 6 * (kRegionBlocks + 2) + 2);
}

TEST_F(AgentTest, RegionPassPieceDamagedOnTheWayIsRefused) {
  UseSmiSecureFlash();
  // The first piece of the first RegionTable range: no later range writes it again.
  constexpr UINT32 kDamaged = kBootBlockSize / 0x1000;
  HWSIM_Set(HWSIM_CORRUPT_REGION_PIECE, kDamaged);
  HWSIM_Set(HWSIM_BIOS_REGION_SIZE, kFlashSize);
  std::vector<uint8_t> image = Capsule(kCapImageSize);
  EXPECT_EQ(Update(image), 0u) << "the library does not learn of the refusal";
  EXPECT_EQ(HWSIM_Counter(HWSIM_REGION_REFUSALS), 1u);
  EXPECT_EQ(HWSIM_Counter(HWSIM_REGION_PIECES), kRegionBlocks - 1);
  const std::vector<std::string> events = PortEvents();
  const UINT32 damaged = Cfg().RegionTable[0].Offset;
  auto refused = std::find(events.begin(), events.end(), "refused 23: checksum");
  ASSERT_NE(refused, events.end());
  EXPECT_EQ(*(refused - 1), "smi 23 " + Hex(damaged) + " 1000");
  const UINT8 *flash = nullptr;
  ASSERT_GE(HWSIM_Received(HWSIM_REGION_FLASH, &flash), damaged + 0x2000);
  EXPECT_EQ(std::count(flash + damaged, flash + damaged + 0x1000, 0xFF), 0x1000) << "erased, not written";
  EXPECT_EQ(memcmp(flash + damaged + 0x1000, image.data() + damaged + 0x1000, 0x1000), 0);

  // The part itself: the capsule's flash image from the whole-image SMI, then the pass's pieces
  // in the BIOS region at the part's top, the refused one left erased.
  const UINT8 *part = nullptr;
  ASSERT_EQ(HWSIM_Received(HWSIM_FLASH, &part), kFlashPartSize);
  const UINT32 region = kFlashPartSize - kFlashSize;
  EXPECT_EQ(memcmp(part, image.data() + 0x800, 0x1000), 0) << "the capsule's flash image";
  EXPECT_EQ(std::count(part + region + damaged, part + region + damaged + 0x1000, 0xFF), 0x1000);
  EXPECT_EQ(memcmp(part + region + damaged + 0x1000, image.data() + damaged + 0x1000, 0x1000), 0);
}

TEST_F(AgentTest, ValidationPassCountsWithoutACommand) {
  UseSmiSecureFlash();
  std::vector<uint8_t> image = Capsule(kCapImageSize);
  EXPECT_EQ(Check(image), 0u);
  EXPECT_EQ(TVEX_block_count, kRegionBlocks);
  EXPECT_EQ(PortEvents(), std::vector<std::string>{});
}

// Under firmware-reported BIOS Guard the hand-off moves the image past the capsule header: the
// region pass writes the flash image, not the capsule.
TEST_F(AgentTest, RegionPassStartsWhereTheBiosGuardHandOffMovedTheImage) {
  UseFirmwareBiosGuard();
  constexpr UINT16 kDataOffset = 0x1000;
  std::vector<uint8_t> image = MakeImage(BootEfi{}, kDataOffset + kFlashSize);
  PutCapsuleHeader(image, kDataOffset + kFlashSize, kDataOffset);
  EXPECT_EQ(Update(image), 0u);
  EXPECT_EQ(HWSIM_Counter(HWSIM_BG_COMMANDS), 1u);
  EXPECT_EQ(HWSIM_Counter(HWSIM_REGION_REFUSALS), 0u);
  ExpectFlashOfTheRanges(image, kDataOffset, PassRanges(Cfg()));
}
