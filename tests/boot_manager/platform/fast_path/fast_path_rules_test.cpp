// The fast path's decisions over plain data: which PCI functions the selective connect connects,
// what the recorded device's controller class makes the storage connect do, and the path-tail
// match (which must end on damaged paths).
#include <gtest/gtest.h>

#include "boot_manager/platform/fast_path/boot_storage.h"
#include "boot_manager/platform/fast_path/path_tail_match.h"
#include "boot_manager/platform/fast_path/selective_connect.h"
#include "platform_sim/boot/device_path_bytes.h"
#include "tests/boot_manager/core/load_options/load_option_bytes.h"

namespace {

using load_option_test::Bytes;
using load_option_test::Concat;
using Choice = PciConnectChoice;

// Packs base class into bits 31-24, subclass into 23-16 and interface into 15-8, leaving the low
// byte zero: (0x01, 0x08, 0x02) gives 0x01080200. Each byte is widened before the shift, since a
// base of 0x80 or more would not fit a signed int when shifted by 24.
UINT32 ClassCode(UINT8 base, UINT8 sub, UINT8 progIf = 0) {
  return static_cast<UINT32>(base) << 24 | static_cast<UINT32>(sub) << 16 | static_cast<UINT32>(progIf) << 8;
}

// One policy and one PCI function with the expected choice. The facts start with segment, bus,
// device and function, then the class code, and end with the flag that exempts an NVMe controller
// from the skip list.
struct PciCase {
  const char *name;
  // Flat pairs of base class and subclass, where subclass 0xFF stands for any. A last byte without
  // a partner is ignored: {0x03, 0x00, 0x02} does not skip a network function of base class 0x02.
  std::vector<UINT8> skipList;
  UINT8 usbMode;
  UINT8 networkRecursive;
  PciFunctionFacts facts;
  Choice choice;
};

// clang-format off
const PciCase kPciCases[] = {
    {"PlainFunction", {}, 0, 0, {0, 0, 3, 0, ClassCode(0x03, 0x00), FALSE}, Choice::ConnectRecursive},
    {"NeverConnectedFunction", {}, 1, 1, {0, 0, 0x16, 4, ClassCode(0x07, 0x00), FALSE}, Choice::Skip},
    {"SameDeviceOtherFunction", {}, 1, 1, {0, 0, 0x16, 3, ClassCode(0x07, 0x00), FALSE}, Choice::ConnectRecursive},
    {"SameFunctionOtherBus", {}, 1, 1, {0, 1, 0x16, 4, ClassCode(0x07, 0x00), FALSE}, Choice::ConnectRecursive},
    {"SameFunctionOtherSegment", {}, 1, 1, {1, 0, 0x16, 4, ClassCode(0x07, 0x00), FALSE}, Choice::ConnectRecursive},
    {"AnySubclassSkipsNetwork", {0x02, 0xFF}, 1, 1, {0, 0, 5, 0, ClassCode(0x02, 0x80), FALSE}, Choice::Skip},
    {"ListedPairSkips", {0x01, 0x08}, 1, 1, {0, 2, 0, 0, ClassCode(0x01, 0x08, 0x02), FALSE}, Choice::Skip},
    {"OtherSubclassIsNotListed", {0x01, 0x08}, 1, 1, {0, 2, 0, 0, ClassCode(0x01, 0x06), FALSE},
     Choice::ConnectRecursive},
    {"SecondPairMatches", {0x03, 0x00, 0x01, 0x08}, 1, 1, {0, 2, 0, 0, ClassCode(0x01, 0x08, 0x02), FALSE},
     Choice::Skip},
    {"NvmeBehindRootPortIsTheException", {0x01, 0x08}, 1, 1, {0, 2, 0, 0, ClassCode(0x01, 0x08, 0x02), TRUE},
     Choice::ConnectRecursive},
    {"UsbModeZeroSkipsUsbHosts", {}, 0, 1, {0, 0, 20, 0, ClassCode(0x0C, 0x03, 0x30), FALSE}, Choice::Skip},
    {"UsbModeOneConnectsUsbHosts", {}, 1, 1, {0, 0, 20, 0, ClassCode(0x0C, 0x03, 0x30), FALSE},
     Choice::ConnectRecursive},
    {"UsbModeZeroKeepsOtherSerialBus", {}, 0, 1, {0, 0, 20, 0, ClassCode(0x0C, 0x05), FALSE},
     Choice::ConnectRecursive},
    {"NetworkAloneByDefault", {}, 1, 0, {0, 0, 5, 0, ClassCode(0x02, 0x00), FALSE}, Choice::ConnectAlone},
    {"NetworkRecursiveWhenAsked", {}, 1, 1, {0, 0, 5, 0, ClassCode(0x02, 0x00), FALSE}, Choice::ConnectRecursive},
    {"OddByteOfTheListIsNoPair", {0x03, 0x00, 0x02}, 1, 1, {0, 0, 5, 0, ClassCode(0x02, 0x00), FALSE},
     Choice::ConnectRecursive},
};
// clang-format on

class SelectiveConnect : public testing::TestWithParam<PciCase> {};

// Builds a zeroed policy with just the fields under test. For ListedPairSkips the list {0x01,
// 0x08} meets class 0x01080200, so the function is skipped; NvmeBehindRootPortIsTheException
// differs only in its last fact and is connected.
TEST_P(SelectiveConnect, ChoosesAsThePolicySays) {
  const PciCase &c = GetParam();
  FastBootPolicy policy{};
  // The policy keeps a bare pointer into this copy, so it must live until the call below is done.
  std::vector<UINT8> list = c.skipList;
  // An empty list is passed as a null pointer with size zero, which must skip nothing by class.
  policy.SkipClassList = list.empty() ? nullptr : list.data();
  // Counted in bytes, not pairs, which is how an odd length can reach the code under test.
  policy.SkipClassListSize = list.size();
  policy.UsbMode = c.usbMode;
  policy.ConnectNetworkRecursive = c.networkRecursive;
  EXPECT_EQ(ChoosePciConnect(policy, c.facts), c.choice);
}

// Printed by name: the bytes of a case hold host pointers.
void PrintTo(const PciCase &c, std::ostream *os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Cases, SelectiveConnect, testing::ValuesIn(kPciCases),
                         [](const testing::TestParamInfo<PciCase> &info) { return info.param.name; });

// The class word holds the base class in its high byte and the subclass in its low byte. Of the
// storage rows, RAID (0x0104) asks for all controllers, SATA (0x0106) and IDE (0x0101) for the
// path's own instances, and NVMe (0x0108) for nothing, as do the two rows whose base class is not
// storage.
TEST(RecordedStorage, TheControllerClassDecides) {
  const struct {
    UINT16 classWord;
    RecordedStorageAction action;
  } kRows[] = {
      {0x0104, RecordedStorageAction::ConnectAllControllers},
      {0x0106, RecordedStorageAction::ConnectPathInstances},
      {0x0101, RecordedStorageAction::ConnectPathInstances},
      {0x0108, RecordedStorageAction::Nothing},
      {0x0401, RecordedStorageAction::Nothing},
      {0x0601, RecordedStorageAction::Nothing},
  };
  for (const auto &row : kRows)
    EXPECT_EQ(RecordedStorageActionFor(row.classWord), row.action) << std::hex << row.classWord;
}

// --- PathTailMatches ------------------------------------------------------------------------

const Bytes kEnd = {0x7F, 0xFF, 0x04, 0x00};

// The length field counts the four header bytes too, low byte first. Its high byte is fixed at
// zero, so a body may have at most 251 bytes.
Bytes Node(UINT8 type, UINT8 subtype, std::vector<UINT8> body) {
  Bytes node = {type, subtype, static_cast<UINT8>(body.size() + 4), 0};
  node.insert(node.end(), body.begin(), body.end());
  return node;
}

const Bytes kRoot = Node(2, 1, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0});
const Bytes kPci = Node(1, 1, {0, 0x17});
const Bytes kSata = Node(3, 0x12, {0, 0, 0xFF, 0xFF, 0, 0});
// 38 body bytes and the header make 42, the size of a UEFI hard-drive node; the fill value only
// has to be the same in path and tail.
const Bytes kHd = Node(4, 1, Bytes(38, 0x11));
const Bytes kFile = Node(4, 4, {'\\', 0, 'X', 0, 0, 0});
// Same type and length as kFile with one character changed, so only comparing the node's contents
// tells them apart.
const Bytes kOtherFile = Node(4, 4, {'\\', 0, 'Y', 0, 0, 0});
// Joins the constants above, which must stay defined before it: globals in one source file are
// initialized in order. The sizes add up to 12 + 6 + 10 + 42 + 10 + 4 = 84 bytes.
const Bytes kFull = Concat({kRoot, kPci, kSata, kHd, kFile, kEnd});

// Only casts, so the vector must outlive the returned pointer.
const EFI_DEVICE_PATH_PROTOCOL *P(const Bytes &b) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(b.data());
}

struct TailCase {
  const char *name;
  Bytes full;
  Bytes tail;
  bool matches;
};

// Produces a run of equal nodes without an end node; the caller adds what follows. With kOtherFile
// each copy is one miss against a tail that starts with kFile, which puts the cases on either side
// of the limit of 50.
Bytes RepeatedNode(const Bytes &node, size_t times) {
  Bytes out;
  for (size_t i = 0; i < times; ++i) out.insert(out.end(), node.begin(), node.end());
  return out;
}

// clang-format off
const TailCase kTails[] = {
    {"ShortFormHardDrive", kFull, Concat({kHd, kFile, kEnd}), true},
    {"FileAlone", kFull, Concat({kFile, kEnd}), true},
    {"WholePath", kFull, kFull, true},
    {"OtherFile", kFull, Concat({kHd, kOtherFile, kEnd}), false},
    {"TailLongerThanPath", Concat({kFile, kEnd}), Concat({kHd, kFile, kEnd}), false},
    {"NotAtTheEnd", kFull, Concat({kSata, kEnd}), false},
    {"EndOnly", kFull, kEnd, false},
    // A candidate that differs counts as a miss; the 50th ends the search before a later match.
    {"FortyNineMissesThenMatch", Concat({RepeatedNode(kOtherFile, 49), kFile, kEnd}), Concat({kFile, kEnd}), true},
    {"FiftyMissesThenMatch", Concat({RepeatedNode(kOtherFile, 50), kFile, kEnd}), Concat({kFile, kEnd}), false},
    // Damaged paths end the walk instead of looping or reading past the end.
    {"ZeroLengthNodeInFull", Concat({kRoot, Bytes{4, 4, 0, 0}, kFile, kEnd}), Concat({kFile, kEnd}), false},
    {"ZeroLengthNodeInTail", kFull, Concat({Bytes{4, 4, 0, 0}, kEnd}), false},
};
// clang-format on

class TailMatch : public testing::TestWithParam<TailCase> {};

// For ShortFormHardDrive the tail is 42 + 10 + 4 = 56 bytes and equals the last 56 of the full
// path's 84, so it matches. NotAtTheEnd finds its SATA node in the path, but a hard-drive node
// follows there where the tail has its end node, so it fails.
TEST_P(TailMatch, ComparesFromTheMatchingNodeToTheEnd) {
  const TailCase &c = GetParam();
  // The path's bytes lie alone in their buffer, so a read past them shows under the sanitizer.
  std::vector<UINT8> full(c.full), tail(c.tail);
  EXPECT_EQ(PathTailMatches(P(full), P(tail)), c.matches ? TRUE : FALSE);
}

// Printed by name: the bytes of a case hold host pointers.
void PrintTo(const TailCase &c, std::ostream *os) { *os << c.name; }

// The case name becomes part of the test name, so it must be unique in the table and use only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, TailMatch, testing::ValuesIn(kTails),
                         [](const testing::TestParamInfo<TailCase> &info) { return info.param.name; });

// Null is tried in each position with a valid path in the other, so both arguments need their own
// check.
TEST(TailMatch, NullPathsDoNotMatch) {
  EXPECT_FALSE(PathTailMatches(nullptr, P(kFull)));
  EXPECT_FALSE(PathTailMatches(P(kFull), nullptr));
}

}  // namespace
