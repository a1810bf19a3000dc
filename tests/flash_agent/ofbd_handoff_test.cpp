// The OFBD hand-off: buffers by SMM communication revision, piece streaming, once-only success.
#include "tests/flash_agent/agent_fixture.h"

// A check streams the whole image to the firmware and its success is remembered; the update that
// follows must find that and return 0 without raising another SMI.
TEST_F(AgentTest, OfbdCheckHandsTheImageOverAndTheUpdateDoesNotRepeatIt) {
  std::vector<uint8_t> image = MakeImage(BootEfi{});
  EXPECT_EQ(Check(image), 0u);
  EXPECT_EQ(Message(), "Image validation sucessfully completed. ");
  EXPECT_EQ(TVEX_block_count, 0u) << "the OFBD result ends the call: no region pass";
  const UINT8 *received = nullptr;
  ASSERT_EQ(HWSIM_Received(HWSIM_OFBD_IMAGE, &received), kMeUdImageSize);
  EXPECT_EQ(memcmp(received, image.data(), kMeUdImageSize), 0);
  EXPECT_EQ(HWSIM_Counter(HWSIM_OFBD_LAST_KIND), 0x72u);
  EXPECT_TRUE(Logged("OFBDPrepareSecureFlashUpdate (0)"));
  UINT32 smis = HWSIM_Counter(HWSIM_SMI_CALLS);
  // A marker text: had the update written a message of its own, the last comparison would no
  // longer find it.
  strcpy(TVEX_message, "previous");
  EXPECT_EQ(Update(image), 0u);
  EXPECT_EQ(HWSIM_Counter(HWSIM_SMI_CALLS), smis);
  EXPECT_EQ(Message(), "previous");
}

TEST_F(AgentTest, OfbdImageSizeAndPiecesFollowTheConfiguration) {
  struct Case {
    UINT8 biosGuard, meud;
    UINT32 size;
    UINT32 flags;
    UINT32 kind;
  } cases[] = {
      {1, 1, kMeUdImageSize, 0x00400000, 0x72},
      {1, 0, kRecoveryImageSize, 0x00400000, 0x72},
      {0, 0, kCapImageSize, 0x40, 0x70},  // 0x2000800: one shorter last piece
  };
  for (const Case &c : cases) {
    // A successful hand-off is not repeated, so each case needs the fixture's fresh state;
    // otherwise the second case would return 0 without streaming.
    SetUp();
    Cfg().BiosGuardSupport = c.biosGuard;
    Cfg().BIOS_GUARD_MEUD_SUPPORT = c.meud;
    std::vector<uint8_t> image = MakeImage(BootEfi{}, kRecoveryImageSize);
    EXPECT_EQ(Check(image), 0u);
    // Rounds up: 0x2000800 bytes give 0x20017FF / 0x1000 = 0x2001 pieces, the last holding 0x800
    // bytes.
    EXPECT_EQ(HWSIM_Counter(HWSIM_OFBD_PIECES), (c.size + 0xFFF) / 0x1000);
    EXPECT_EQ(HWSIM_Counter(HWSIM_OFBD_ACCEPTED_SIZE), c.size);
    EXPECT_EQ(HWSIM_Counter(HWSIM_OFBD_LAST_FLAGS), c.flags);
    EXPECT_EQ(HWSIM_Counter(HWSIM_OFBD_LAST_KIND), c.kind);
  }
}

// The ACPI table decides where the OFBD buffers come from: revision 1 goes through the SMM lock
// call, revisions 2 and 3 through control calls, and a missing table, a length other than 72 or a
// different identifier falls back to plain allocation without failing the check.
TEST_F(AgentTest, OfbdBuffersComeFromTheAnnouncedSmmCommunication) {
  struct Case {
    const char *name;
    bool table;
    UINT16 revision;
    UINT32 length;
    bool rightGuid;
    UINT32 smmLocks, controlObtains, announces;
    const char *log;
  } cases[] = {
      {"no table", false, 0, 72, true, 0, 0, 0, "STEP_A1 TVEX_AllocateMemory(1000)"},
      {"revision 1", true, 1, 72, true, 1, 0, 0, "SmmCommunicationRevision1 (201A)"},
      {"revision 2", true, 2, 72, true, 0, 1, 2, "SmmCommunicationRevision2 (201A)"},
      {"revision 3", true, 3, 72, true, 0, 1, 0, "SmmCommunicationRevision2 (201A)"},
      {"other length", true, 2, 80, true, 0, 0, 0, "STEP_A1 TVEX_AllocateMemory(1000)"},
      {"other identifier", true, 2, 72, false, 0, 0, 0, "STEP_A1 TVEX_AllocateMemory(1000)"},
  };
  for (const Case &c : cases) {
    SetUp();
    Fake().hasAcpiUefiTable = c.table;
    Fake().acpiUefiTable = MakeSmmCommTable(c.revision, c.length, c.rightGuid);
    std::vector<uint8_t> image = MakeImage(BootEfi{});
    EXPECT_EQ(Check(image), 0u) << c.name;
    EXPECT_EQ(HWSIM_Counter(HWSIM_SMM_LOCK_CALLS), c.smmLocks) << c.name;
    EXPECT_EQ(HWSIM_Counter(HWSIM_SMM_CONTROL_OBTAIN), c.controlObtains) << c.name;
    EXPECT_EQ(HWSIM_Counter(HWSIM_SMM_CONTROL_ANNOUNCE), c.announces) << c.name;
    if (c.announces != 0) EXPECT_EQ(HWSIM_Counter(HWSIM_LAST_ANNOUNCED_VALUE), 0x26u);
    // Revisions 2 and 3 share a log text, so this counter is what shows that the table's own
    // revision was passed on.
    if (c.controlObtains != 0) EXPECT_EQ(HWSIM_Counter(HWSIM_SMM_LAST_REVISION), c.revision);
    // Every control record carried the table's values and named the buffer handed out.
    EXPECT_EQ(HWSIM_Counter(HWSIM_SMM_CONTROL_REFUSALS), 0u) << c.name;
    EXPECT_TRUE(Logged(c.log)) << c.name;
    EXPECT_EQ(Fake().liveAllocations, 0u) << "table buffer freed";
  }
}

// Refusals at different stages give different codes, 0x80001001 while pieces stream and 0x80001002
// at verification. Neither is remembered as a success, so the third check runs the hand-off again.
TEST_F(AgentTest, OfbdFailuresReturnTheirCodesAndTheNextAttemptRunsAgain) {
  std::vector<uint8_t> image = MakeImage(BootEfi{});
  // Pieces count from 0, so stopping at piece 5 means six were sent, and the log names the byte
  // offset 5 * 0x1000 = 0x5000.
  HWSIM_Set(HWSIM_STATUS_STUCK_AT_PIECE, 5);
  EXPECT_EQ(Check(image), 0x80001001u);
  EXPECT_EQ(HWSIM_Counter(HWSIM_OFBD_PIECES), 6u) << "the stream stops at the refused piece";
  EXPECT_TRUE(Logged("Failed to securely load BIOS (5000). 0x80001001"));
  EXPECT_EQ(Message(), "") << "no message on this path";

  // No piece has this index, so the stream now runs to its end and the refusal comes from the
  // verification step.
  HWSIM_Set(HWSIM_STATUS_STUCK_AT_PIECE, 0xFFFFFFFF);
  HWSIM_Set(HWSIM_REJECT_IMAGE, 1);
  EXPECT_EQ(Check(image), 0x80001002u);
  EXPECT_TRUE(Logged("Security verification failed. 0x80001002"));

  HWSIM_Set(HWSIM_REJECT_IMAGE, 0);
  // The first check took six set-up blocks, of which four are kept for the process; a later call
  // therefore allocates two, and more would mean the OFBD buffers were obtained again.
  UINT32 allocations = HWSIM_Counter(HWSIM_ALLOCATIONS);
  EXPECT_EQ(Check(image), 0u);
  // Set-up buffers only: the OFBD buffers of the first attempt serve again.
  EXPECT_EQ(HWSIM_Counter(HWSIM_ALLOCATIONS), allocations + 2);
}

// Whichever way of obtaining a buffer fails, the check ends with the same code, so only the log
// text tells the cases apart.
TEST_F(AgentTest, OfbdBufferFailuresReturn80001000) {
  struct Case {
    const char *name;
    bool table;
    UINT16 revision;
    // A position in the order of allocations, counted from 1, with 0 for no failure; adding or
    // removing a set-up allocation shifts the 7 and 8 below.
    UINT32 failAllocationAt;
    UINT32 setting;
    const char *log;
  } cases[] = {
      // Set-up takes allocations 1 to 6; the secure buffer is 7, the OFBD record 8.
      {"secure buffer", false, 0, 7, 0, "TVEX_AllocateMemory pBiosSecureBufferAddr fail"},
      {"record buffer", false, 0, 8, 0, "TVEX_AllocateMemory pOFBDBufferPhysAddr fail"},
      {"revision 1", true, 1, 0, HWSIM_FAIL_SMM_LOCK, "SmmCommunicationRevision1 pSmmCommBufferAddr fail"},
      {"revision 2", true, 2, 0, HWSIM_FAIL_SMM_CONTROL, "SmmCommunicationRevision2 pSmmCommBufferAddr fail"},
  };
  for (const Case &c : cases) {
    SetUp();
    Fake().hasAcpiUefiTable = c.table;
    Fake().acpiUefiTable = MakeSmmCommTable(c.revision);
    HWSIM_Set(HWSIM_FAIL_ALLOCATION_AT, c.failAllocationAt);
    if (c.setting != 0) HWSIM_Set(c.setting, 1);
    std::vector<uint8_t> image = MakeImage(BootEfi{});
    EXPECT_EQ(Check(image), 0x80001000u) << c.name;
    EXPECT_TRUE(Logged(c.log)) << c.name;
  }
}

// An SMI that itself fails, not a request the firmware refused: during a piece the stream ends
// with 0x80001001 without the piece's log line; during request 8 the hand-off ends with 0x80001002.
TEST_F(AgentTest, OfbdSmiThatFailsEndsTheHandOff) {
  constexpr UINT32 kPieces = kMeUdImageSize / 0x1000;
  struct Case {
    const char *name;
    // Counts calls of SMI 0x26 from 1: one per piece, then request 8 as call kPieces + 1. The
    // failing call does not reach the request counters, so failing the third leaves two pieces
    // counted.
    UINT32 failingCall;
    UINT32 expected;
    UINT32 pieces, request8;
    const char *log;
  } cases[] = {
      {"third piece", 3, 0x80001001, 2, 0, "Failed to securely load BIOS. 0x80001001"},
      {"request 8", kPieces + 1, 0x80001002, kPieces, 0, "Security verification failed. 0x80001002"},
  };
  for (const Case &c : cases) {
    SetUp();
    HWSIM_Set(HWSIM_FAILING_SMI, 0x26);
    HWSIM_Set(HWSIM_FAILING_SMI_CALL, c.failingCall);
    std::vector<uint8_t> image = MakeImage(BootEfi{});
    EXPECT_EQ(Check(image), c.expected) << c.name;
    EXPECT_EQ(HWSIM_SmiCount(0x26), c.failingCall) << c.name << ": nothing raised after the failure";
    EXPECT_EQ(HWSIM_Counter(HWSIM_OFBD_PIECES), c.pieces) << c.name;
    EXPECT_EQ(HWSIM_Counter(HWSIM_OFBD_REQUEST8), c.request8) << c.name;
    EXPECT_TRUE(Logged(c.log)) << c.name;
    // The third piece starts at 2 * 0x1000 = 0x2000; the text with that offset belongs to a piece
    // the firmware refused, which is a different path.
    EXPECT_FALSE(Logged("Failed to securely load BIOS (2000). 0x80001001")) << c.name;
    EXPECT_FALSE(Logged("NewPrepareSecureFlashUpdate End")) << c.name;
    EXPECT_EQ(Message(), "") << c.name;
    // The failure does not count as a hand-off: the next check streams the image again.
    HWSIM_Set(HWSIM_FAILING_SMI, 0xFFFFFFFF);
    EXPECT_EQ(Check(image), 0u) << c.name;
    EXPECT_EQ(HWSIM_Counter(HWSIM_OFBD_ACCEPTED_SIZE), kMeUdImageSize) << c.name;
  }
}

// The records the library writes pass the handler's field checks with either buffer and either
// kind of board.
TEST_F(AgentTest, OfbdRecordsPassTheFirmwaresFieldChecks) {
  for (bool table : {false, true}) {
    for (UINT8 biosGuard : {0, 1}) {
      SetUp();
      Fake().hasAcpiUefiTable = table;
      Fake().acpiUefiTable = MakeSmmCommTable(2);
      Cfg().BiosGuardSupport = biosGuard;
      // Without BIOS Guard a last piece of 0x13 bytes: its length and offset sit in the bytes
      // request 8 must find zero.
      Cfg().FWCapImageSize = 0x02000013;
      std::vector<uint8_t> image = MakeImage(BootEfi{}, kRecoveryImageSize);  // the largest size
      EXPECT_EQ(Check(image), 0u) << table << int(biosGuard);
      EXPECT_EQ(HWSIM_Counter(HWSIM_OFBD_REFUSALS), 0u) << table << int(biosGuard);
      // With no refusal recorded the field stays at 0xFFFFFFFF; after one, this value helps to
      // find what did not pass.
      EXPECT_EQ(HWSIM_Counter(HWSIM_OFBD_REFUSED_FIELD), 0xFFFFFFFFu);
    }
  }
}
