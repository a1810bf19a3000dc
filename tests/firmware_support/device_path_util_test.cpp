/*
 * Checks the helpers that measure, validate, copy and append device paths, byte for byte. Most
 * checks are table rows run as parameterized tests, with the paths put together from node-building
 * helpers and the results compared with literal sizes or bytes. The unbounded and the bounded
 * validity check must agree on whole paths, and the bounded one is then tried on buffers that end
 * too early. Copies and joined paths come from the fake firmware's pool, so the tests can also
 * look at block sizes and make allocations fail.
 */
#include "firmware_support/device_path_util.h"

#include <optional>

#include "tests/firmware_support/firmware_test.h"

namespace {

// Each path lives in a vector of exactly its bytes, so a walk past its end trips ASan.
struct ValidityCase {
  const char *Name;
  Bytes Path;
  // Doubles as the verdict, since even the shortest valid path, a bare end node, has 4 bytes.
  size_t ExpectedSize;  // 0: invalid
};

void PrintTo(const ValidityCase &c, std::ostream *os) {
  *os << c.Name;
}

// Sizes add up node by node: a PCI node has 6 bytes, an end node 4, a file node 4 plus two per
// character including the terminator. "\EFI\BOOT" has 9 characters, so its node takes 4 + 20. An
// end-instance node does not stop the walk: TwoInstances is 6 + 4 + 6 + 4 = 20. A node shorter
// than its 4-byte header is invalid, as a length of 0 would never advance, and an end node must
// have exactly 4 bytes.
const ValidityCase kValidityCases[] = {
    {"BareEndNode", kEndNode, 4},
    {"PciThenEnd", PathOf({PciNode(0, 0x1F)}), 10},
    {"PciFileThenEnd", PathOf({PciNode(2, 0), FileNode(u"\\EFI\\BOOT")}), 6 + 4 + 20 + 4},
    {"EmptyFileName", PathOf({FileNode(u"")}), 10},
    {"TwoInstances", Concat({PciNode(1, 2), kEndInstanceNode, PciNode(3, 4), kEndNode}), 20},
    {"UnknownEndSubtypeIsAnOrdinaryNode", Concat({Node(0x7F, 0x05), kEndNode}), 8},
    {"FileNameNotTerminated", PathOf({Node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, {'A', 0, 'B', 0})}), 0},
    {"FileNodeWithoutName", PathOf({Node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP)}), 0},
    {"FileNodeOddLength", PathOf({Node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, {'A', 0, 0})}), 0},
    {"NodeLengthZero", Concat({RawNode(HARDWARE_DEVICE_PATH, HW_PCI_DP, 0, {0, 0}), kEndNode}), 0},
    {"NodeLengthThree", Concat({RawNode(HARDWARE_DEVICE_PATH, HW_PCI_DP, 3, {0, 0}), kEndNode}), 0},
    {"EndNodeLengthFive", RawNode(0x7F, 0xFF, 5, {0}), 0},
    {"EndNodeLengthEight", Concat({PciNode(0, 0), RawNode(0x7F, 0xFF, 8, {0, 0, 0, 0})}), 0},
    {"EndNodeLengthZero", RawNode(0x7F, 0xFF, 0), 0},
};

class DevicePathValidityTest : public FirmwareTest, public ::testing::WithParamInterface<ValidityCase> {};

TEST_P(DevicePathValidityTest, SizeAndValidityAgree) {
  const ValidityCase &c = GetParam();
  EXPECT_EQ(GetDevicePathSize(AsPath(c.Path)), c.ExpectedSize);
  EXPECT_EQ(IsDevicePathWellFormed(AsPath(c.Path)), c.ExpectedSize != 0 ? TRUE : FALSE);
  // Given the full buffer size as its bound, the bounded check must reach the same verdict as the
  // unbounded one.
  EXPECT_EQ(IsDevicePathWellFormedWithin(AsPath(c.Path), c.Path.size()), c.ExpectedSize != 0 ? TRUE : FALSE);

  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> copy(DuplicateDevicePath(AsPath(c.Path)));
  // An invalid path must not be copied even in part, so the copy has to be null, not shortened.
  if (c.ExpectedSize == 0) {
    EXPECT_EQ(copy, nullptr);
  } else {
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(BytesOf(copy.get(), c.ExpectedSize), Bytes(c.Path.begin(), c.Path.begin() + c.ExpectedSize));
  }
}

// The case name becomes part of the test name, so names in a table must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DevicePathValidityTest, ::testing::ValuesIn(kValidityCases),
                         [](const auto &info) { return std::string(info.param.Name); });

// Null is refused even when the bound of 100 claims there are bytes to read.
TEST_F(FirmwareTest, NullPathIsInvalidAndHasNoSize) {
  EXPECT_EQ(GetDevicePathSize(nullptr), 0u);
  EXPECT_EQ(IsDevicePathWellFormed(nullptr), FALSE);
  EXPECT_EQ(IsDevicePathWellFormedWithin(nullptr, 100), FALSE);
  EXPECT_EQ(DuplicateDevicePath(nullptr), nullptr);
}

struct BoundCase {
  const char *Name;
  Bytes Buffer;  // exactly the bytes the caller has
  bool Valid;
};

void PrintTo(const BoundCase &c, std::ostream *os) {
  *os << c.Name;
}

// Paths read from variables come with a size: the walk must stay inside it.
const BoundCase kBoundCases[] = {
    {"ExactFit", PathOf({PciNode(0, 0)}), true},
    {"BufferEndsInsideEndNode", Concat({PciNode(0, 0), Bytes{0x7F, 0xFF, 0x04}}), false},
    {"BufferEndsBeforeEndNode", PciNode(0, 0), false},
    {"NodeRunsPastBuffer", RawNode(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, 0xFFFF, {1, 2, 3, 4}), false},
    {"NodeLeavesNoRoomForEnd", RawNode(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, 8, {1, 2, 3, 4, 0x7F, 0xFF}),
     false},
    {"TooShortForAHeader", Bytes{0x7F, 0xFF}, false},
    {"Empty", Bytes{}, false},
};

class DevicePathBoundTest : public FirmwareTest, public ::testing::WithParamInterface<BoundCase> {};

// The walk may trust a node's length only after checking it against the bytes left. In
// NodeLeavesNoRoomForEnd the first node takes 8 of 10 bytes; the remaining 2 look like the start
// of an end node but cannot hold its 4-byte header, so the path is invalid. NodeRunsPastBuffer
// claims 65,535 bytes where 8 exist.
TEST_P(DevicePathBoundTest, WalkStaysInsideTheBuffer) {
  const BoundCase &c = GetParam();
  // A heap block of exactly the buffer's size: an over-read is an ASan report, not a pass.
  std::unique_ptr<UINT8[]> exact(new UINT8[c.Buffer.size() + (c.Buffer.empty() ? 1 : 0)]);
  std::copy(c.Buffer.begin(), c.Buffer.end(), exact.get());
  const auto *path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(exact.get());
  // The bound is the case's own size, so the Empty case passes 0 although its block has one byte
  // to give it a real address.
  EXPECT_EQ(IsDevicePathWellFormedWithin(path, c.Buffer.size()), c.Valid ? TRUE : FALSE);
}

INSTANTIATE_TEST_SUITE_P(Cases, DevicePathBoundTest, ::testing::ValuesIn(kBoundCases),
                         [](const auto &info) { return std::string(info.param.Name); });

// A missing path and an empty one are different inputs, so nullopt stands for a null pointer and
// kEndNode for a path without nodes.
struct AppendCase {
  const char *Name;
  std::optional<Bytes> First;  // nullopt: NULL
  std::optional<Bytes> Second;
  std::optional<Bytes> Expected;  // nullopt: NULL result
};

void PrintTo(const AppendCase &c, std::ostream *os) {
  *os << c.Name;
}

// These four must stay above kAppendCases: objects in one source file are initialized from top to
// bottom, and the table copies them.
const Bytes kPci = PathOf({PciNode(0, 0x1C)});
const Bytes kFile = PathOf({FileNode(u"a.efi")});
const Bytes kTwoInstances = Concat({PciNode(1, 0), kEndInstanceNode, PciNode(2, 0), kEndNode});
// The name is one character with no zero after it, which makes the whole path invalid.
const Bytes kUnterminatedFile = PathOf({Node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, {'x', 0})});

// A null input counts as nothing to add, and two of them still give a path, the bare end node.
// Otherwise the first path loses its final end node: kPci has 10 bytes and kFile 20, so the result
// has 6 + 20 = 26. Separators inside the second path stay. An invalid input gives null, even when
// the other one is null.
const AppendCase kAppendCases[] = {
    {"BothNullGiveABareEndNode", std::nullopt, std::nullopt, kEndNode},
    {"FirstNullCopiesSecond", std::nullopt, kFile, kFile},
    {"SecondNullCopiesFirst", kPci, std::nullopt, kPci},
    {"FirstLosesItsEndNode", kPci, kFile, PathOf({PciNode(0, 0x1C), FileNode(u"a.efi")})},
    {"BareEndFirstGivesSecond", kEndNode, kFile, kFile},
    {"SecondKeepsItsInstances", kPci, kTwoInstances,
     Concat({PciNode(0, 0x1C), PciNode(1, 0), kEndInstanceNode, PciNode(2, 0), kEndNode})},
    {"InvalidFirst", kUnterminatedFile, kPci, std::nullopt},
    {"InvalidSecond", kPci, kUnterminatedFile, std::nullopt},
    {"InvalidAloneIsNotCopied", std::nullopt, kUnterminatedFile, std::nullopt},
};

class AppendDevicePathTest : public FirmwareTest, public ::testing::WithParamInterface<AppendCase> {};

TEST_P(AppendDevicePathTest, BuildsOneNewBlock) {
  const AppendCase &c = GetParam();
  const auto *first = c.First ? AsPath(*c.First) : nullptr;
  const auto *second = c.Second ? AsPath(*c.Second) : nullptr;

  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> result(AppendDevicePath(first, second));

  if (!c.Expected) {
    EXPECT_EQ(result, nullptr);
    return;
  }
  ASSERT_NE(result, nullptr);
  // The result must be a new block even when it is a plain copy of one input, so the caller can
  // free it without touching that input.
  EXPECT_NE(static_cast<const void *>(result.get()), first);
  EXPECT_NE(static_cast<const void *>(result.get()), second);
  // The lookup throws if the result is not the start of a live pool block. The size is the one
  // requested from the pool, so an allocation larger than the path fails too.
  EXPECT_EQ(firmware.LiveBlocks().at(result.get()).Size, c.Expected->size());
  EXPECT_EQ(BytesOf(result.get(), c.Expected->size()), *c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, AppendDevicePathTest, ::testing::ValuesIn(kAppendCases),
                         [](const auto &info) { return std::string(info.param.Name); });

// Two null inputs need pool memory as well, for the bare end node, so they fail in the same way.
TEST_F(FirmwareTest, AppendFailsCleanlyWithoutPool) {
  firmware.FailAllocationsAfter(0);
  EXPECT_EQ(AppendDevicePath(AsPath(kPci), AsPath(kFile)), nullptr);
  EXPECT_EQ(AppendDevicePath(nullptr, nullptr), nullptr);
}

}  // namespace
