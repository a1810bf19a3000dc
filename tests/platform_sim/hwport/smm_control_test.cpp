// The hwport stand-in's revision-2 SMM communication takes a control record only when it carries
// back what the firmware's ACPI table announced (offsets 2, 10 and 14) and the revision twice
// (offsets 0 and 18), and an announcement only for the buffer it handed out.
#include <gtest/gtest.h>

#include "platform_sim/hwport/hwport_control.h"
#include "platform_sim/hwport/smm_comm_table.h"

namespace {

// Supplies a valid request for a buffer of 0x201A bytes, which the tests then alter one field at a
// time. The simulator answers an accepted request in the same record, with a zero status and the
// buffer's physical address. An announcement is a copy of that answered record with a new
// operation, the value to announce and the address split into two halves. HWSIM_Reset starts each
// run without buffers or counts.
SmmControlRecord ObtainRecord() {
  SmmControlRecord record = {};
  record.Revision = 2;
  record.TableValue64 = kSimSmmCommValue64;
  record.TableValueA = kSimSmmCommValueA;
  record.TableValueB = kSimSmmCommValueB;
  record.RevisionCopy = 2;
  record.OperationStatus = kSmmOperationObtain;
  record.SizeOrValue = 0x201A;
  record.One = 1;
  return record;
}

TEST(SmmControlTest, RecordMustCarryTheTablesValuesAndTheRevisionTwice) {
  struct Case {
    const char *name;
    // Edits a fresh valid record in place, so a refusal can be put down to this one change.
    void (*change)(SmmControlRecord &);
  } cases[] = {
      {"offset 2 cut to 32 bits", [](SmmControlRecord &r) { r.TableValue64 &= 0xFFFFFFFFu; }},
      {"offset 10", [](SmmControlRecord &r) { r.TableValueA = kSimSmmCommValueB; }},
      {"offset 14", [](SmmControlRecord &r) { r.TableValueB = 0; }},
      {"offset 18", [](SmmControlRecord &r) { r.RevisionCopy = 0; }},
      {"offset 0", [](SmmControlRecord &r) { r.Revision = 3; }},
  };
  HWSIM_Reset();
  SmmControlRecord record = ObtainRecord();
  // Shows that the unchanged record is accepted; without this the refusals below would prove
  // little.
  ASSERT_EQ(TVIO_SmmControl(&record), 1u);
  // Copies: gtest takes references, and the record's members are not aligned.
  const UINT32 status = record.OperationStatus;
  const UINT64 physical = record.BufferPhysical;
  EXPECT_EQ(status, 0u);
  EXPECT_NE(physical, 0u);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    HWSIM_Reset();
    SmmControlRecord changed = ObtainRecord();
    c.change(changed);
    EXPECT_EQ(TVIO_SmmControl(&changed), 0u);
    EXPECT_EQ(HWSIM_Counter(HWSIM_SMM_CONTROL_REFUSALS), 1u);
    EXPECT_EQ(HWSIM_Counter(HWSIM_LIVE_BLOCKS), 0u) << "no buffer handed out";
  }
}

TEST(SmmControlTest, AnnouncementNamesTheBufferHandedOut) {
  HWSIM_Reset();
  SmmControlRecord record = ObtainRecord();
  ASSERT_EQ(TVIO_SmmControl(&record), 1u);
  const UINT64 buffer = record.BufferPhysical;
  struct Case {
    const char *name;
    // The address in 32-bit halves: 0x123456000 would be low 0x23456000 and high 1.
    UINT64 low, high;
    UINT32 result;
  } cases[] = {
      {"the buffer", buffer & 0xFFFFFFFFu, buffer >> 32, 1},
      {"the whole address in the low half and the high half", buffer, buffer, 0},
      {"past the buffer's start", buffer + 0x10, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from the answered record, which still carries the table values and both revisions.
    SmmControlRecord announce = record;
    announce.OperationStatus = kSmmOperationAnnounce;
    announce.SizeOrValue = 0x26;
    announce.AddressLow = c.low;
    announce.AddressHigh = c.high;
    EXPECT_EQ(TVIO_SmmControl(&announce), c.result);
  }
  // In an announcement SizeOrValue carries the value, where the obtain request had the size.
  EXPECT_EQ(HWSIM_Counter(HWSIM_LAST_ANNOUNCED_VALUE), 0x26u);
  // Releases the buffer obtained above.
  HWSIM_Reset();
}

}  // namespace
