// The extended-capability walk over register images, sound and damaged.
#include "boot_manager/platform/usb/xhci_capabilities.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

// A register space: dwords at byte offsets; anything else reads `fill`.
struct Registers {
  std::map<UINT64, UINT32> dwords;
  UINT32 fill = 0;
  // Mutable because Read gets the space back as a const pointer, and because a const test
  // parameter must still be able to log its reads.
  mutable std::vector<UINT64> reads;
  // The reader keeps a pointer to this object, so the registers must outlive the scan and stay
  // where they are.
  XhciRegisterReader Reader() const { return {Read, this}; }
  static UINT32 Read(const void *context, UINT64 offset) {
    const auto *self = static_cast<const Registers *>(context);
    // Logged before the lookup, so a read of an offset that has no dword shows up too.
    self->reads.push_back(offset);
    auto it = self->dwords.find(offset);
    return it == self->dwords.end() ? self->fill : it->second;
  }
};

// The id sits in bits 0-7, the distance to the next capability in bits 8-15, counted in dwords,
// and the specific half above: 4 at 0x500 leads to 0x510.
UINT32 Header(UINT8 id, UINT8 nextDwords, UINT16 specific = 0) {
  return id | UINT32{nextDwords} << 8 | UINT32{specific} << 16;
}
UINT32 Protocol(UINT8 major, UINT8 minor, UINT8 next) {
  return Header(kXhciCapabilitySupportedProtocol, next, static_cast<UINT16>(major << 8 | minor));
}
// The upper half of HCCPARAMS1 holds the list's start in dwords: 0x500 / 4 = 0x140, giving
// 0x01400000.
constexpr UINT32 kFirstAt0x500 = (0x500 / 4) << 16;

TEST(XhciCapabilities, FindsLegacySupportProtocolsAndDebugInOrder) {
  Registers r;
  r.dwords = {{0x500, Header(kXhciCapabilityLegacySupport, 4, 0x0001)},
              {0x510, Protocol(2, 0x00, 8)},
              {0x514, 0x20425355},
              {0x518, 0x00000A01},
              {0x530, Protocol(3, 0x00, 4)},
              {0x534, 0x20425355},
              {0x538, 0x00000401},
              {0x540, Protocol(3, 0x10, 4)},
              {0x548, 0x0000020B},
              {0x550, Protocol(3, 0x20, 4)},
              {0x560, Protocol(3, 0x01, 4)},
              {0x570, Protocol(3, 0x02, 4)},  // not a revision kept
              {0x580, Header(0xC0, 4)},       // vendor-defined: walked past
              {0x590, Header(kXhciCapabilityDebug, 0)}};
  XhciCapabilityScan scan;
  // The extra 0x4 lies in the lower half and must not shift the start.
  ScanXhciCapabilities(r.Reader(), kFirstAt0x500 | 0x4, &scan);
  EXPECT_EQ(scan.LegacySupportOffset, 0x500u);
  EXPECT_EQ(scan.DebugOffset, 0x590u);
  ASSERT_TRUE(scan.HasUsb2);
  EXPECT_EQ(scan.Usb2.Dwords[0], Protocol(2, 0, 8));
  EXPECT_EQ(scan.Usb2.Dwords[2], 0x00000A01u);
  ASSERT_TRUE(scan.HasUsb30);
  EXPECT_EQ(scan.Usb30.Dwords[2], 0x00000401u);
  // Minors 0x10, 0x20 and 0x01 are kept in the order they are met. Minor 0x00 went to Usb30
  // instead, and 0x02 is dropped.
  ASSERT_EQ(scan.Usb3xCount, 3);
  EXPECT_EQ(scan.Usb3x[0].Dwords[0], Protocol(3, 0x10, 4));
  EXPECT_EQ(scan.Usb3x[0].Dwords[2], 0x0000020Bu);
  EXPECT_EQ(scan.Usb3x[1].Dwords[0], Protocol(3, 0x20, 4));
  EXPECT_EQ(scan.Usb3x[2].Dwords[0], Protocol(3, 0x01, 4));
  // Counts the capabilities walked, not those kept: the dropped 3.02 entry and the vendor-defined
  // one are among the nine.
  EXPECT_EQ(scan.Visited, 9u);
}

TEST(XhciCapabilities, NoListWhenHccParamsPointsNowhere) {
  Registers r;
  // Any offset would read as a legacy support capability, so a walk that took the zero pointer for
  // an address would be counted.
  r.fill = Header(kXhciCapabilityLegacySupport, 1);
  XhciCapabilityScan scan;
  ScanXhciCapabilities(r.Reader(), 0x0000FFFF, &scan);
  EXPECT_EQ(scan.Visited, 0u);
  EXPECT_TRUE(r.reads.empty());
}

struct DamageCase {
  const char *name;
  Registers registers;
  UINT32 hccParams1;
  UINTN visited;  // how far the walk got before it ended
};

void PrintTo(const DamageCase &c, std::ostream *os) {
  *os << c.name;
}

class DamagedCapabilitiesTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedCapabilitiesTest, WalkEndsAndReadsOnlyInsideTheRegisterWindow) {
  const DamageCase &c = GetParam();
  XhciCapabilityScan scan;
  ScanXhciCapabilities(c.registers.Reader(), c.hccParams1, &scan);
  EXPECT_EQ(scan.Visited, c.visited);
  EXPECT_LE(scan.Usb3xCount, 21);
  // A dword takes four bytes, so the last offset allowed is four below the window's end.
  for (UINT64 offset : c.registers.reads) EXPECT_LE(offset + 4, kXhciRegisterWindow) << std::hex << offset;
}

DamageCase AllOnes() {
  Registers r;
  // The next field is 0xFF here, so the walk has to stop on the value itself, before counting it.
  r.fill = 0xFFFFFFFF;
  return {"all ones", r, kFirstAt0x500, 0};
}
DamageCase EveryDwordPointsToTheNext() {
  // Every dword a capability whose next is one dword on: the count bound ends it.
  Registers r;
  r.fill = Header(0xC0, 1);
  return {"endless chain", r, kFirstAt0x500, kMaxXhciExtendedCapabilities};
}
DamageCase RunsOffTheWindow() {
  // Next pointers of 255 dwords from near the top of the window.
  Registers r;
  r.fill = Header(0xC0, 0xFF);
  // Each step is 255 * 4 = 0x3FC bytes: 0xF000, 0xF3FC, 0xF7F8, 0xFBF4 and 0xFFF0 are counted, and
  // the sixth would be at 0x103EC.
  return {"off the window", r, (0xF000 / 4) << 16, 5};
}
DamageCase TooManyUsb3Protocols() {
  Registers r;
  // Three dwords to the next puts the capabilities back to back, at 0x500, 0x50C, 0x518 and so on.
  // The walk goes on counting after the area is full.
  r.fill = Protocol(3, 0x10, 3);
  return {"more 3.x protocols than the area holds", r, kFirstAt0x500, kMaxXhciExtendedCapabilities};
}
DamageCase FirstCapabilityAtTheWindowsEnd() {
  Registers r;
  r.fill = Protocol(3, 0x10, 0);
  return {"protocol capability straddling the window", r, 0xFFFF0000, 0};
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedCapabilitiesTest,
                         ::testing::Values(AllOnes(), EveryDwordPointsToTheNext(), RunsOffTheWindow(),
                                           TooManyUsb3Protocols(), FirstCapabilityAtTheWindowsEnd()),
                         [](const auto &info) {
                           std::string name = info.param.name;
                           // Test names may not hold spaces or dots, so "more 3.x" becomes
                           // "more_3_x". The names must stay distinct after this.
                           for (char &ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST(XhciCapabilities, KeepsNoMoreUsb3ProtocolsThanTheirAreaHolds) {
  Registers r;
  r.fill = Protocol(3, 0x10, 3);
  XhciCapabilityScan scan;
  ScanXhciCapabilities(r.Reader(), kFirstAt0x500, &scan);
  // 21 entries take 252 bytes, and a 22nd would need 264.
  EXPECT_EQ(scan.Usb3xCount, 21);  // 256 bytes / 12
}

}  // namespace
