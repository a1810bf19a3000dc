// DevicePathToText: every printer on the shared corpus, the DisplayOnly and AllowShortcuts
// forms, the path-level rules, and running out of memory.
#include "firmware_support/device_path_text/device_path_text.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "device_path_builder.h"
#include "device_path_corpus.h"
#include "firmware_support/device_path_text/node_printers.h"
#include "firmware_support/pool.h"
#include "test_pool.h"

namespace {

// Turns 16-bit text into a std::string so that EXPECT_EQ can compare and print it. A unit of 0x80
// or above becomes '?', so an unexpected character shows up as a mismatch and is not cut down to
// some other byte. The pointer must not be null; TextOf tests for that first.
std::string Narrow(const CHAR16 *text) {
  std::string out;
  for (; *text != 0; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
  return out;
}

// The text, or "<NULL>".
std::string TextOf(const Bytes &path, bool displayOnly = false, bool allowShortcuts = true) {
  CHAR16 *text = DevicePathToText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(path.data()),
                                  displayOnly, allowShortcuts);
  // Null is kept apart from empty text because both are valid results here: a path holding just
  // its end node gives "", while a null result stands for failure.
  if (text == nullptr) return "<NULL>";
  std::string out = Narrow(text);
  // The caller owns the returned text. Without this release, the LiveBlocks checks in the tests
  // would count it as a leak.
  PoolFree(text);
  return out;
}

std::string Repeat(const std::string &s, int n) {
  std::string out;
  while (n-- > 0) out += s;
  return out;
}

const std::string kGuidText = "8BE4DF61-93CA-11D2-AA0D-00E098032B8C";

// Compares each corpus text, and also collects the type and subtype pairs found in the paths so
// that the printer table can be checked against them. Adding a table row without a corpus path for
// it fails this test.
TEST(DevicePathText, CorpusCoversEveryPrinterAndGivesItsText) {
  TestPool pool;
  std::set<std::pair<int, int>> seen;
  for (const CorpusPath &c : DevicePathCorpus()) {
    EXPECT_EQ(TextOf(c.Path), c.Expected) << c.Name;
    // Steps through the raw nodes: byte 0 is the type, byte 1 the subtype, and bytes 2 and 3 the
    // little-endian length, which counts the 4-byte header too. Bytes 06 00 thus move on by 6. A
    // corpus node of length 0 would keep this loop from ending. End nodes land in the set as well,
    // which does no harm, as it is only searched for the table's pairs.
    for (size_t at = 0; at + 4 <= c.Path.size();) {
      seen.insert({c.Path[at], c.Path[at + 1]});
      at += c.Path[at + 2] | (c.Path[at + 3] << 8);
    }
  }
  for (UINTN i = 0; i < NodePrinterCount(); ++i) {
    const NodePrinterRow *row = NodePrinterAt(i);
    EXPECT_TRUE(seen.count({row->Type, row->SubType}))
        << "no corpus path for " << int(row->Type) << "/" << int(row->SubType);
  }
  EXPECT_EQ(pool.LiveBlocks(), 0u);
}

// One path with the flags to print it under. The two bools stand in the order TextOf takes them,
// and swapping them in a row would still compile.
struct FlagCase {
  const char *Name;
  Bytes Path;
  bool DisplayOnly;
  bool AllowShortcuts;
  std::string Expected;
};

TEST(DevicePathText, DisplayOnlyAndShortcutForms) {
  TestPool pool;
  const Bytes vt100 = Node(3, 10, {GuidBytes("DFA66065-B419-11D3-9A2D-0090273FC14D")});
  const Bytes ipv4 =
      Node(3, 12, {U8s({10, 0, 0, 1}), U8s({10, 0, 0, 2}), Le16(0), Le16(0), Le16(6), U8s({1})});
  // In the ACPI rows the three numbers are HID, UID and CID, followed by their strings in the same
  // order. The low half 0x41D0 of an id reads as PNP and the high half is the number, so
  // 0x0A0341D0 is PNP0A03; an id of 0 gives @@@0000. A UID string wins over the number: "ABC" with
  // UID 0 prints PciRoot(ABC).
  const FlagCase cases[] = {
      {"vt100 without shortcuts", PathOf({vt100}), false, false,
       "VenMsg(DFA66065-B419-11D3-9A2D-0090273FC14D)"},
      {"vt100 display only", PathOf({vt100}), true, true, "VenVt100()"},
      {"hw vendor ignores shortcuts",
       PathOf({Node(1, 4, {GuidBytes("DFA66065-B419-11D3-9A2D-0090273FC14D")})}), false, true,
       "VenHw(DFA66065-B419-11D3-9A2D-0090273FC14D)"},
      {"ata", PathOf({Node(3, 1, {U8s({1, 1}), Le16(3)})}), true, true, "Ata(0x3)"},
      {"cdrom", PathOf({Node(4, 2, {Le32(1), Le64(0x10), Le64(0x20)})}), true, true, "CDROM(0x1)"},
      {"ipv4 short node", PathOf({ipv4}), false, true, "IPv4(10.0.0.2,TCP,Static,10.0.0.1)"},
      {"ipv4", PathOf({ipv4}), true, true, "IPv4(10.0.0.2)"},
      {"ipv6", PathOf({Node(3, 13, {Zeros(16), Zeros(15), U8s({1}), Zeros(6), U8s({2})})}), true, true,
       "IPv6(0000:0000:0000:0000:0000:0000:0000:0001)"},
      {"ipv6 short node", PathOf({Node(3, 13, {Zeros(16), Zeros(16), Zeros(4), Le16(17), U8s({0})})}), false,
       true,
       "IPv6(0000:0000:0000:0000:0000:0000:0000:0000,UDP,Static,0000:0000:0000:0000:0000:0000:0000:0000)"},
      {"ipv6 stateful", PathOf({Node(3, 13, {Zeros(16), Zeros(16), Zeros(4), Le16(99), U8s({2})})}), false,
       true,
       "IPv6(0000:0000:0000:0000:0000:0000:0000:0000,0x63,StatefulAutoConfigure,"
       "0000:0000:0000:0000:0000:0000:0000:0000)"},
      {"bbs", PathOf({Node(5, 1, {Le16(5), Le16(0x100), Ascii("Stick")})}), true, true, "BBS(USB,Stick)"},
      {"pci root ex by hid",
       PathOf({Node(2, 2, {Le32(0x0A0341D0), Le32(0), Le32(0), Ascii(""), Ascii("ABC"), Ascii("")})}), true,
       true, "PciRoot(ABC)"},
      {"pci root ex by cid",
       PathOf({Node(2, 2, {Le32(0x0A0041D0), Le32(4), Le32(0x0A0341D0), Ascii(""), Ascii(""), Ascii("")})}),
       true, true, "PciRoot(0x4)"},
      {"pcie root ex wins over pci cid",
       PathOf({Node(2, 2, {Le32(0x0A0841D0), Le32(5), Le32(0x0A0341D0), Ascii(""), Ascii(""), Ascii("")})}),
       true, true, "PcieRoot(0x5)"},
      {"acpi ex display",
       PathOf({Node(2, 2, {Le32(0), Le32(0), Le32(0x050141D0), Ascii("HIDX"), Ascii("U1"), Ascii("")})}),
       true, true, "AcpiEx(HIDX,PNP0501,U1)"},
      {"acpi ex display numbers",
       PathOf({Node(2, 2, {Le32(0x050141D0), Le32(3), Le32(0), Ascii(""), Ascii(""), Ascii("C")})}), true,
       true, "AcpiEx(PNP0501,C,0x3)"},
      {"acpi ex no strings", PathOf({Node(2, 2, {Le32(0x0A0341D0), Le32(0), Le32(0)})}), false, true,
       "AcpiEx(PNP0A03,@@@0000,0x0,,,)"},
  };
  for (const FlagCase &c : cases)
    EXPECT_EQ(TextOf(c.Path, c.DisplayOnly, c.AllowShortcuts), c.Expected) << c.Name;
}

TEST(DevicePathText, LogicPrinterBranches) {
  TestPool pool;
  const std::string flow = "37499A9D-542F-4C89-A026-35DA142094E4";
  const std::string sas = "D487DDB4-008B-11D9-AFDC-001083FFCA4D";
  // The SAS rows differ in the topology word. In 0x0162 the low digit 2 says that the high byte
  // counts, bits 4 and 5 give SAS and External, bit 6 gives Expanded, and high byte 1 prints as
  // 0x2. In 0x0311 the low digit is 1, so the high byte 3 is ignored and prints as 0. A low digit
  // of 3 has no named form, and the word is printed as a number.
  const std::pair<Bytes, std::string> cases[] = {
      {PathOf({Node(3, 10, {GuidBytes(flow), Le32(0)})}), "UartFlowCtrl(None)"},
      {PathOf({Node(3, 10, {GuidBytes(flow), Le32(0xFFFFFFF2)})}),
       "UartFlowCtrl(XonXoff)"},  // only the low 2 bits
      {PathOf({Node(3, 10, {GuidBytes(sas), Le32(9), Le64(1), Le64(2), Le16(0x0311), Le16(4)})}),
       "SAS(0x1,0x2,0x4,SATA,Internal,Direct,0,0x9)"},
      {PathOf({Node(3, 10, {GuidBytes(sas), Le32(0), Le64(1), Le64(2), Le16(0x0162), Le16(4)})}),
       "SAS(0x1,0x2,0x4,SAS,External,Expanded,0x2,0x0)"},
      {PathOf({Node(3, 10, {GuidBytes(sas), Le32(0), Le64(1), Le64(2), Le16(0x0003), Le16(4)})}),
       "SAS(0x1,0x2,0x4,0x3,0,0,0,0x0)"},
      // Too short for its special form: the generic vendor form.
      {PathOf({Node(3, 10, {GuidBytes(flow)})}), "VenMsg(" + flow + ")"},
      {PathOf({Node(3, 14, {Le32(0), Le64(0), U8s({0, 0, 0})})}), "Uart(DEFAULT,DEFAULT,D,D)"},
      {PathOf({Node(3, 14, {Le32(0), Le64(1), U8s({5, 9, 7})})}), "Uart(1,5,x,x)"},
      {PathOf({Node(3, 14, {Le32(0), Le64(1), U8s({5, 4, 2})})}), "Uart(1,5,M,1.5)"},
      {PathOf({Node(3, 14, {Le32(0), Le64(1), U8s({5, 5, 0})})}), "Uart(1,5,S,D)"},
      {PathOf({Node(3, 14, {Le32(0), Le64(1), U8s({5, 3, 0})})}), "Uart(1,5,O,D)"},
      {PathOf({Node(3, 11, {Bytes(32, 0xAB), U8s({6})})}), "MAC(" + Repeat("AB", 32) + ",0x6)"},
      {PathOf({Node(3, 15, {Le16(1), Le16(2), U8s({254, 3, 9})})}), "UsbTestAndMeasurement(0x1,0x2,0x9)"},
      {PathOf({Node(3, 15, {Le16(1), Le16(2), U8s({254, 2, 9})})}), "UsbIrdaBridge(0x1,0x2,0x9)"},
      {PathOf({Node(3, 15, {Le16(1), Le16(2), U8s({224, 1, 1})})}), "UsbWireless(0x1,0x2,0x1,0x1)"},
      {PathOf({Node(3, 19, {Le16(0), Le16(0), Zeros(8), Le16(0), Ascii("")})}),
       "iSCSI(,0x0,0x0000000000000000,None,None,CHAP_BI,TCP)"},
      {PathOf({Node(3, 31, {U8s({0})})}), "Dns()"},
      {PathOf({Node(3, 24, {})}), "Uri()"},
      {PathOf({Node(3, 28, {Bytes(32, 'w')})}), "Wi-Fi(" + std::string(32, 'w') + ")"},
      {PathOf({Node(3, 16, {Le16(0), Le16(1), Le16(2), Utf16(u"AB"), Utf16(u"CD", false)})}),
       "UsbWwid(0x1,0x2,0x0,\"AB\")"},
      {PathOf({Node(4, 1, {Le32(3), Le64(1), Le64(2), Zeros(16), U8s({0, 0})})}), "HD(3,0,0,0x1,0x2)"},
      {PathOf(
           {Node(2, 1, {Le32(0x0A0341D0), Le32(0)}), Node(1, 1, {U8s({0, 1})}), Node(1, 1, {U8s({0, 0})})}),
       "PciRoot(0x0)/Pci(0x1,0x0)/Pci(0x0,0x0)"},
  };
  for (const auto &[path, expected] : cases) EXPECT_EQ(TextOf(path), expected);
}

TEST(DevicePathText, PathLevelRules) {
  TestPool pool;
  const Bytes a = Node(1, 1, {U8s({0, 1})});
  const Bytes b = Node(1, 1, {U8s({0, 2})});
  const Bytes flow3 = Node(3, 10, {GuidBytes("37499A9D-542F-4C89-A026-35DA142094E4"), Le32(3)});
  // A comma replaces each instance end, and no slash follows it. A slash goes before a node only
  // when text of the same instance precedes it, which is why a silent first node leaves none
  // behind. In the generic form the type picks the name and the subtype is the first number; an
  // unknown type prints both, so 0x7F and 0x02 give Path(127,2). Data bytes follow in stored
  // order.
  const std::pair<Bytes, std::string> cases[] = {
      {PathOf({}), ""},
      {PathOf({a, b, EndInstance(), b, a}), "Pci(0x1,0x0)/Pci(0x2,0x0),Pci(0x2,0x0)/Pci(0x1,0x0)"},
      {PathOf({EndInstance(), a}), ",Pci(0x1,0x0)"},
      {PathOf({a, EndInstance(), EndInstance(), b}), "Pci(0x1,0x0),,Pci(0x2,0x0)"},
      // Map 3 prints nothing; the "/" before the node is still written.
      {PathOf({a, flow3}), "Pci(0x1,0x0)/"},
      {PathOf({a, flow3, b}), "Pci(0x1,0x0)//Pci(0x2,0x0)"},
      {PathOf({flow3, a}), "Pci(0x1,0x0)"},
      // Nodes shorter than their layout, and nodes without a row: the generic form.
      {PathOf({Node(1, 1, {U8s({7})})}), "HardwarePath(1,07)"},
      {PathOf({Node(4, 1, {Le32(1)})}), "MediaPath(1,01000000)"},
      {PathOf({Node(5, 9, {})}), "BbsPath(9)"},
      {PathOf({Node(2, 9, {U8s({0})}), Node(3, 99, {})}), "AcpiPath(9,00)/Msg(99)"},
      {PathOf({Node(0x7F, 0x02, {})}), "Path(127,2)"},
      {PathOf({Node(0, 0, {U8s({1})})}), "Path(0,0,01)"},
      // A node shorter than its header ends the walk instead of looping on it.
      {PathOf({a, Bytes{1, 1, 2, 0}}), "Pci(0x1,0x0)"},
  };
  for (const auto &[path, expected] : cases) EXPECT_EQ(TextOf(path), expected);
  // A null path gives null, unlike the empty path above, which gives an allocated empty string.
  EXPECT_EQ(DevicePathToText(nullptr, FALSE, TRUE), nullptr);
  EXPECT_EQ(pool.LiveBlocks(), 0u);
}

TEST(DevicePathText, LongVendorDataAndFileNames) {
  TestPool pool;
  Bytes data(3000);
  std::string hex;
  for (size_t i = 0; i < data.size(); ++i) {
    // The product wraps at 256, and since 7 is odd, each run of 256 bytes takes every value once:
    // i = 37 gives 259, stored as 3 and printed "03". Lost leading zeros or a shifted chunk would
    // therefore show.
    data[i] = static_cast<uint8_t>(i * 7);
    char b[3];
    snprintf(b, sizeof(b), "%02X", data[i]);
    hex += b;
  }
  EXPECT_EQ(TextOf(PathOf({Node(4, 3, {GuidBytes(kGuidText), data})})),
            "VenMedia(" + kGuidText + "," + hex + ")");
  const std::u16string name(2000, u'n');
  EXPECT_EQ(TextOf(PathOf({Node(4, 4, {Utf16(name)})})), std::string(2000, 'n'));
}

// Fails the first allocation, then the second, and so on until a conversion gets through. If a
// conversion made 8 allocations, n = 1 to 8 would give null and n = 9 the full text, leaving
// failures at 8.
TEST(DevicePathText, OutOfMemoryAtAnyAllocationGivesNullAndLeaksNothing) {
  TestPool pool;
  // Takes the last corpus entry, whatever its length, so the corpus order matters: a simple path
  // appended there could make too few allocations for the count checked after the loop.
  const CorpusPath &longest = DevicePathCorpus().back();
  size_t failures = 0;
  for (size_t n = 1;; ++n) {
    pool.FailAllocation(n);
    const std::string text = TextOf(longest.Path);
    pool.FailAllocation(0);
    // Checked on failed runs too: the converter must give back its partial text and working memory
    // before it returns null.
    ASSERT_EQ(pool.LiveBlocks(), 0u) << "allocation " << n;
    if (text != "<NULL>") {
      EXPECT_EQ(text, longest.Expected);
      break;
    }
    ++failures;
    // Stops the test if the conversion never succeeds, as the loop has no other bound.
    ASSERT_LT(n, 1000u);
  }
  EXPECT_GT(failures, 5u);  // node copies and text growth were both hit
  pool.FailAllocation(1);
  EXPECT_EQ(TextOf(PathOf({})), "<NULL>");  // even the empty string needs memory
}

}  // namespace
