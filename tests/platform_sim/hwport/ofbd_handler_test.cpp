// The hwport stand-in's OFBD handler (SMI 0x26) takes a request only as the firmware does: every
// fixed field of the record the firmware relies on, written here from the record's layout, and
// each one changed in turn is refused with the firmware's error, a status byte left at 1.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "platform_sim/hwport/hwport_control.h"

namespace {

// Writes OFBD records byte by byte into simulated physical memory, raises the SMI and reads the
// status byte the handler leaves. An image goes over as pieces in ascending order (request 2),
// then request 8 states its total size. Header lays down the common part, Piece and
// SetFlashUpdateMethod add the fields of their request, and Smi passes the record's physical
// address. The handler keeps the image between calls, so the order of requests matters and
// HWSIM_Reset separates the cases.
constexpr UINT32 kOfbdSmi = 0x26;

class OfbdHandlerTest : public ::testing::Test {
 protected:
  // Also called directly by tests that need a fresh simulator for each case. The reset comes
  // first, as it drops the blocks, counters and image pieces left by the case before.
  void SetUp() override {
    HWSIM_Reset();
    ASSERT_TRUE(TVIO_AllocateMemory(0x101A, &recordPhysical, &recordLinear));
    ASSERT_TRUE(TVIO_AllocateMemory(0x1000, &dataPhysical, &dataLinear));
    record = LinearPointer(recordLinear);
    data = LinearPointer(dataLinear);
  }
  void TearDown() override { HWSIM_Reset(); }

  // Copies by bytes because fields such as 0x1D and 0x31 are not aligned. T fixes how many bytes
  // are written, so callers name it explicitly.
  template <typename T>
  void Put(UINT32 offset, T value) {
    memcpy(record + offset, &value, sizeof value);
  }
  void Header(bool biosGuard) {
    memset(record, 0, 0x40);
    memcpy(record, "OFBD", 4);
    Put<UINT16>(0x04, 0x0210);
    Put<UINT16>(0x06, 0x001C);
    // The flags and the byte at 0x12 go together: 0x00400000 with 0x72, or 0x00000040 with 0x70.
    Put<UINT32>(0x08, biosGuard ? 0x00400000 : 0x00000040);
    Put<UINT16>(0x0E, 0x0012);
    record[0x12] = biosGuard ? 0x72 : 0x70;
  }
  // The length may be at most 0x1000, the size of the data block. The status byte at 0x2C goes in
  // as 1 and the handler clears it on acceptance.
  void Piece(UINT32 offset, UINT32 length, bool biosGuard = true) {
    Header(biosGuard);
    record[0x16] = 2;
    Put<UINT64>(0x1C, dataPhysical);
    Put<UINT32>(0x24, offset);
    Put<UINT32>(0x28, length);
    record[0x2C] = 1;
    // The pattern differs from one 4 KiB piece to the next: the piece at 0x1000 starts with 7, the
    // one at 0x2000 with 14.
    for (UINT32 i = 0; i < length; ++i) data[i] = static_cast<UINT8>(offset / 0x1000 * 7 + i);
  }
  // Closes an image, so size must equal the bytes sent. Header leaves the status byte at 0x39
  // zero, so a 1 found there was written by the handler.
  void SetFlashUpdateMethod(UINT32 size) {
    Header(true);
    record[0x16] = 8;
    record[0x1C] = 2;
    Put<UINT32>(0x1D, 7);
    Put<UINT32>(0x31, size);
  }
  // The return value says whether the SMI was handled at all; acceptance of the request shows in
  // its status byte.
  UINT32 Smi() { return TVIO_SmiFlash(kOfbdSmi, recordPhysical); }
  // Two whole pieces and a short last one: 0x2010 bytes, each piece accepted.
  void StreamImage() {
    for (UINT32 offset : {0x0u, 0x1000u, 0x2000u}) {
      Piece(offset, offset == 0x2000 ? 0x10 : 0x1000);
      ASSERT_EQ(Smi(), 1u);
      ASSERT_EQ(record[0x2C], 0) << std::hex << offset;
    }
  }

  UINT32 recordPhysical = 0, recordLinear = 0, dataPhysical = 0, dataLinear = 0;
  UINT8 *record = nullptr;
  UINT8 *data = nullptr;
};

TEST_F(OfbdHandlerTest, ARequestAsTheFirmwareTakesItIsAccepted) {
  for (bool biosGuard : {true, false}) {
    SetUp();
    Piece(0, 0x1000, biosGuard);
    ASSERT_EQ(Smi(), 1u);
    EXPECT_EQ(record[0x2C], 0) << biosGuard;
  }
  SetUp();
  StreamImage();
  SetFlashUpdateMethod(0x2010);
  ASSERT_EQ(Smi(), 1u);
  EXPECT_EQ(record[0x39], 0);
  EXPECT_EQ(HWSIM_Counter(HWSIM_OFBD_ACCEPTED_SIZE), 0x2010u);
  EXPECT_EQ(HWSIM_Counter(HWSIM_OFBD_REFUSALS), 0u);
  // All bits set is the value while no field has been refused.
  EXPECT_EQ(HWSIM_Counter(HWSIM_OFBD_REFUSED_FIELD), 0xFFFFFFFFu);
  const UINT8 *image = nullptr;
  ASSERT_EQ(HWSIM_Received(HWSIM_OFBD_IMAGE, &image), 0x2010u);
  EXPECT_EQ(image[0x1000], 7);
  // Byte 0x200F is index 0xF of the third piece, hence 2 * 7 + 0xF.
  EXPECT_EQ(image[0x200F], 14 + 0xF);
}

TEST_F(OfbdHandlerTest, EachFixedFieldChangedIsRefused) {
  struct Case {
    const char *name;
    UINT8 request;  // 2: a second piece; 8: after a whole image
    UINT32 offset;
    UINT32 width;
    UINT32 value;
    // Offset at which the refused field starts, which can lie before the changed byte: changing
    // 0x24 is reported as 0x21, changing 0x28 as 0x25. Valid flags that disagree with the kind are
    // reported at 0x12.
    UINT32 refusedField;
  } cases[] = {
      {"version", 2, 0x04, 2, 0x0211, 0x04},
      {"data offset", 2, 0x06, 2, 0x001D, 0x06},
      {"flags", 2, 0x08, 4, 0x00000041, 0x08},
      {"flags of the other kind", 2, 0x08, 4, 0x00000040, 0x12},
      {"word at 0x0C", 2, 0x0C, 2, 1, 0x0C},
      {"value at 0x0E", 2, 0x0E, 2, 0x0013, 0x0E},
      {"word at 0x10", 2, 0x10, 2, 1, 0x10},
      {"kind", 2, 0x12, 1, 0x70, 0x12},
      {"piece address outside memory", 2, 0x1C, 4, 0x10, 0x1C},
      {"piece out of order", 2, 0x24, 4, 0x2000, 0x24},
      {"empty piece", 2, 0x28, 4, 0, 0x28},
      {"piece over 4 KiB", 2, 0x28, 4, 0x1001, 0x28},
      {"status not set", 2, 0x2C, 1, 0, 0x2C},
      {"request 8: value at 0x0E", 8, 0x0E, 2, 0x0002, 0x0E},
      {"request 8: flags", 8, 0x08, 4, 0, 0x08},
      {"request 8: operation", 8, 0x1C, 1, 4, 0x1C},
      {"request 8: 7", 8, 0x1D, 4, 6, 0x1D},
      {"request 8: byte 0x21", 8, 0x21, 1, 1, 0x21},
      {"request 8: byte 0x24", 8, 0x24, 1, 0x20, 0x21},
      {"request 8: byte 0x28", 8, 0x28, 1, 0x10, 0x25},
      {"request 8: size", 8, 0x31, 4, 0x2011, 0x31},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    UINT32 status = c.request == 2 ? 0x2C : 0x39;
    // The valid requests before the changed one leave the refusal counter at 0, so the single
    // refusal counted below belongs to the change.
    if (c.request == 2) {
      Piece(0, 0x1000);
      ASSERT_EQ(Smi(), 1u);
      Piece(0x1000, 0x1000);
    } else {
      StreamImage();
      SetFlashUpdateMethod(0x2010);
    }
    // Copies the low bytes of the value, since the host is little-endian. Patching a finished
    // record lets a case claim 0x1001 bytes without overrunning the data block.
    memcpy(record + c.offset, &c.value, c.width);
    EXPECT_EQ(Smi(), 1u) << "the SMI ran; the request was refused";
    EXPECT_EQ(record[status], 1);
    EXPECT_EQ(HWSIM_Counter(HWSIM_OFBD_REFUSALS), 1u);
    EXPECT_EQ(HWSIM_Counter(HWSIM_OFBD_REFUSED_FIELD), c.refusedField);
    EXPECT_EQ(HWSIM_Counter(HWSIM_OFBD_ACCEPTED_SIZE), 0u);
  }
}

// A short piece ends the image; a piece at offset 0 starts it again.
TEST_F(OfbdHandlerTest, AShortPieceIsTheLast) {
  Piece(0, 0x800);
  ASSERT_EQ(Smi(), 1u);
  // Contiguous with the 0x800 bytes before it, yet refused at the offset field because the image
  // has already ended.
  Piece(0x800, 0x1000);
  ASSERT_EQ(Smi(), 1u);
  EXPECT_EQ(record[0x2C], 1);
  EXPECT_EQ(HWSIM_Counter(HWSIM_OFBD_REFUSED_FIELD), 0x24u);
  StreamImage();
  SetFlashUpdateMethod(0x2010);
  ASSERT_EQ(Smi(), 1u);
  EXPECT_EQ(record[0x39], 0);
}

TEST_F(OfbdHandlerTest, WhatIsNoOfbdRequestFailsTheSmi) {
  Piece(0, 0x1000);
  record[0] = 'X';
  EXPECT_EQ(Smi(), 0u);
  // Rebuilt so that the request number is the one thing wrong this time.
  Piece(0, 0x1000);
  record[0x16] = 3;
  EXPECT_EQ(Smi(), 0u);
  EXPECT_EQ(TVIO_SmiFlash(kOfbdSmi, 0x10), 0u) << "no record at that address";
}

}  // namespace
