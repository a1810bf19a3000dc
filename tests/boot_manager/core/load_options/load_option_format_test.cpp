// The load-option format over plain bytes: what is a valid option, what nodes an option reads
// as, and that writing the nodes back gives the bytes that were read. Each case's bytes sit in
// a heap block of exactly their size, so a read past them is a sanitizer report.
#include "boot_manager/core/load_options/load_option_format.h"

#include <gtest/gtest.h>

#include "firmware_support/pool.h"
#include "tests/boot_manager/core/load_options/load_option_bytes.h"
#include "tools/devpath/host_pool.h"

namespace {

using namespace load_option_test;

// Every test shares this one list, and TearDown frees whatever a test leaves in it, also after a
// failed ASSERT. The host pool has to be installed first, because the tests allocate and free node
// paths and built values through the pool functions.
class LoadOptionFormatTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallHostPool(); }
  void TearDown() override { FreeBootOptionList(&list); }
  BootOptionList list{};
};

// kEnd is the 4-byte node that closes a whole device path: type 0x7F, subtype 0xFF, length 4
// stored low byte first.
const Bytes kShimPath = HardDiskFilePath(1, u"\\EFI\\debian\\shimx64.efi");
const Bytes kEnd = {0x7F, 0xFF, 0x04, 0x00};

struct ValidityCase {
  const char *name;
  Bytes option;
  bool valid;
};

TEST_F(LoadOptionFormatTest, AcceptsOnlyWholeOptionsWithTerminatedTextAndWalkablePaths) {
  // The length field claims a path list as long as kShimPath, so once kShimPath is appended only
  // the four bytes of "de" are left for the text. A zero character found further on, inside the
  // path, must not count as the terminator.
  Bytes noTerminator = Concat({U32(1), U16(static_cast<UINT16>(kShimPath.size())), Bytes{'d', 0, 'e', 0}});
  Bytes endInstance = sim::DevicePathBuilder().PciRoot(0).EndInstance().Build();
  endInstance.resize(endInstance.size() - 4);  // ends with the instance end, no end node
  // The last argument of LoadOption, where given, replaces the true path list length. An option
  // needs 6 header bytes and a 2-byte terminator, so seven bytes are too few. The 12-byte option
  // with length 4 + 2 = 6 gives all 6 bytes after the header to the paths and leaves none for the
  // description. In the last case a node claims 0x40 = 64 bytes where the list holds 8 + 4 = 12.
  const ValidityCase cases[] = {
      {"shim on a GPT partition", LoadOption(1, u"debian", kShimPath), true},
      {"with optional data", LoadOption(1, u"debian", kShimPath, {1, 2, 3}), true},
      {"two paths", LoadOption(1, u"two", Concat({kShimPath, UsbPath(3)})), true},
      {"a bare end node", LoadOption(0, u"", kEnd), true},
      {"empty description right before the paths", LoadOption(9, u"", kShimPath, {0xAA}), true},
      {"seven bytes", Bytes{1, 0, 0, 0, 4, 0, 0}, false},
      {"path list length 3", LoadOption(1, u"x", kShimPath, {}, 3), false},
      {"path list length fills all but the header", LoadOption(1, u"", kEnd, {}, 4 + 2), false},
      {"cut description", Concat({U32(1), U16(4), Bytes{'d', 0, 'e', 0}, kEnd}), false},
      {"description without terminator fills the room", Concat({noTerminator, kShimPath}), false},
      {"path list one byte short of its end node",
       LoadOption(1, u"debian", kShimPath, {}, static_cast<int>(kShimPath.size()) - 1), false},
      {"path list one byte too long",
       LoadOption(1, u"debian", kShimPath, {0x00}, static_cast<int>(kShimPath.size()) + 1), false},
      {"last path ends with an end-of-instance node",
       LoadOption(1, u"x", Concat({endInstance, Bytes{0x7F, 0x01, 4, 0}})), false},
      {"unknown node type", LoadOption(1, u"x", Concat({Bytes{0x06, 0x01, 0x04, 0x00}, kEnd})), false},
      {"zero-length node", LoadOption(1, u"x", Concat({Bytes{0x01, 0x01, 0x00, 0x00}, kEnd})), false},
      {"node claims more than the list holds",
       LoadOption(1, u"x", Concat({Bytes{0x04, 0x04, 0x40, 0x00, 'a', 0, 0, 0}, kEnd}), {0xEE}), false},
  };
  for (const ValidityCase &c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = c.option;  // exactly sized heap copy
    // The check and the parser must agree: what the first refuses, the second must not turn into
    // nodes.
    EXPECT_EQ(IsValidLoadOption(bytes.data(), bytes.size()), c.valid);
    UINT32 key = 256;
    BootOptionNode *node = ParseLoadOption(&list, 7, bytes.data(), bytes.size(), &key);
    EXPECT_EQ(node != nullptr, c.valid);
    // A refused option leaves no half-built node behind. The list is emptied after each case, so
    // the expected count is the same whichever cases ran before.
    EXPECT_EQ(list.Count, c.valid ? 1u : 0u);
    FreeBootOptionList(&list);
  }
}

// The option number is fixed at 7, the number the parsing test passes in. Group members are
// expected to carry it too, since they have no variable of their own.
NodeView Expect(UINT32 attributes, std::u16string description, Bytes pathList, Bytes data, UINT32 key,
                bool firmware, bool header) {
  return {attributes, std::move(description), std::move(pathList), std::move(data), 7, key, firmware, header};
}

// The nodes are in list order: the option itself or its group header first, then the members as
// they follow in the optional data.
struct ParseCase {
  const char *name;
  Bytes option;
  std::vector<NodeView> nodes;
};

// Every case reads as its nodes and writes back as the very bytes it was read from.
TEST_F(LoadOptionFormatTest, ReadsFirmwarePrefixesAndGroupMembersAndWritesTheSameBytes) {
  const Bytes usb = UsbPath(1);
  const Bytes floppy = BbsPath(1, "Floppy");
  const Bytes hdd = BbsPath(2, "HDD");
  // The two members differ in attributes, text and data, so mixed-up fields would show. The nested
  // options below are built to be refused as members: one holds a group prefix, the other no
  // firmware prefix.
  const Bytes member1 = MemberOption(1, u"SATA0", hdd, {0x31});
  const Bytes member2 = MemberOption(0, u"SATA1", hdd);
  const Bytes nestedGroup = LoadOption(1, u"G", hdd, Concat({GroupPrefix()}));
  const Bytes plainNested = LoadOption(1, u"P", hdd, {0x99});
  // A prefix that is recognised leaves the data and becomes a flag; anything else stays data. A
  // member record is 8 bytes of header plus its option, and its Length counts both: size + 8 is
  // right, size + 7 cuts the option and size + 9 runs past the end. The walk stops at the first
  // bad record, and that record and all after it stay in the header node's data. So with a good
  // member1 and a bad member2, SATA0 becomes a node and the record of SATA1 is kept as bytes.
  const ParseCase cases[] = {
      {"plain option with data",
       LoadOption(1, u"plain", usb, {0x11, 0x22}),
       {Expect(1, u"plain", usb, {0x11, 0x22}, 256, false, false)}},
      {"firmware option 00 00 42 4F 11 22",
       LoadOption(1, u"fw", usb, Concat({FirmwarePrefix(), {0x11, 0x22}})),
       {Expect(1, u"fw", usb, {0x11, 0x22}, 256, true, false)}},
      {"firmware prefix alone",
       LoadOption(1, u"fw", usb, FirmwarePrefix()),
       {Expect(1, u"fw", usb, {}, 256, true, false)}},
      {"three bytes of a prefix are data",
       LoadOption(1, u"short", usb, {0x00, 0x00, 0x42}),
       {Expect(1, u"short", usb, {0x00, 0x00, 0x42}, 256, false, false)}},
      {"member signature without a group prefix is data",
       LoadOption(1, u"m", usb, MemberRecord(member1)),
       {Expect(1, u"m", usb, MemberRecord(member1), 256, false, false)}},
      {"group with two members",
       LoadOption(1, u"HDD group", floppy,
                  Concat({GroupPrefix(), MemberRecord(member1), MemberRecord(member2), {0xAB}})),
       {Expect(1, u"HDD group", floppy, {0xAB}, 256, true, true),
        Expect(1, u"SATA0", hdd, {0x31}, 512, true, false), Expect(0, u"SATA1", hdd, {}, 768, true, false)}},
      {"group without members",
       LoadOption(1, u"empty", floppy, GroupPrefix()),
       {Expect(1, u"empty", floppy, {}, 256, true, true)}},
      {"member Length 0 ends the walk",
       LoadOption(1, u"g", floppy, Concat({GroupPrefix(), MemberRecord(member1, 0), MemberRecord(member2)})),
       {Expect(1, u"g", floppy, Concat({MemberRecord(member1, 0), MemberRecord(member2)}), 256, true, true)}},
      {"member Length 4 ends the walk",
       LoadOption(1, u"g", floppy, Concat({GroupPrefix(), MemberRecord(member1, 4)})),
       {Expect(1, u"g", floppy, MemberRecord(member1, 4), 256, true, true)}},
      {"member Length 8 holds no option",
       LoadOption(1, u"g", floppy, Concat({GroupPrefix(), MemberRecord(member1, 8)})),
       {Expect(1, u"g", floppy, MemberRecord(member1, 8), 256, true, true)}},
      {"member Length past the end",
       LoadOption(1, u"g", floppy,
                  Concat({GroupPrefix(), MemberRecord(member1),
                          MemberRecord(member2, static_cast<int>(member2.size()) + 9)})),
       {Expect(1, u"g", floppy, MemberRecord(member2, static_cast<int>(member2.size()) + 9), 256, true, true),
        Expect(1, u"SATA0", hdd, {0x31}, 512, true, false)}},
      {"member Length one short of its nested option",
       LoadOption(1, u"g", floppy,
                  Concat({GroupPrefix(), MemberRecord(member2, static_cast<int>(member2.size()) + 7)})),
       {Expect(1, u"g", floppy, MemberRecord(member2, static_cast<int>(member2.size()) + 7), 256, true,
               true)}},
      {"malformed nested option",
       LoadOption(1, u"g", floppy,
                  Concat({GroupPrefix(), MemberRecord(Concat({U32(1), U16(200), Text(u"bad"), hdd})),
                          MemberRecord(member2)})),
       {Expect(1, u"g", floppy,
               Concat({MemberRecord(Concat({U32(1), U16(200), Text(u"bad"), hdd})), MemberRecord(member2)}),
               256, true, true)}},
      {"a group inside a member is not walked",
       LoadOption(1, u"g", floppy, Concat({GroupPrefix(), MemberRecord(nestedGroup)})),
       {Expect(1, u"g", floppy, MemberRecord(nestedGroup), 256, true, true)}},
      {"a member without the firmware prefix ends the walk",
       LoadOption(1, u"g", floppy, Concat({GroupPrefix(), MemberRecord(member1), MemberRecord(plainNested)})),
       {Expect(1, u"g", floppy, MemberRecord(plainNested), 256, true, true),
        Expect(1, u"SATA0", hdd, {0x31}, 512, true, false)}},
  };
  for (const ParseCase &c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = c.option;
    UINT32 key = 256;
    BootOptionNode *first = ParseLoadOption(&list, 7, bytes.data(), bytes.size(), &key);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Views(list), c.nodes);
    // Each node takes the current key and moves it on by 256, so a group with two members uses
    // 256, 512 and 768 and leaves 1024 for the next option.
    EXPECT_EQ(key, 256 + 256 * c.nodes.size());

    const BootOptionNode *last = nullptr;
    UINT8 *value = nullptr;
    UINTN size = 0;
    // Building starts at the first node and takes in the followers that share its number. The
    // unwalked bytes kept in the header's data are what lets even a damaged group come back
    // unchanged.
    ASSERT_EQ(BuildBootOptionVariable(first, &last, &value, &size), EFI_SUCCESS);
    // The last node consumed is reported so that a caller can go on behind it; here the one option
    // fills the whole list.
    EXPECT_EQ(last, list.Tail);
    EXPECT_EQ(Bytes(value, value + size), bytes);
    // The built value belongs to the caller and goes back to the pool.
    PoolFree(value);
    FreeBootOptionList(&list);
  }
}

TEST_F(LoadOptionFormatTest, ANodeWithoutDescriptionIsWrittenWithAnEmptyOne) {
  BootOptionNode *node = AppendOptionNode(&list);
  Bytes path = UsbPath(2);
  // The path must be a pool copy, because the list owns it and the local bytes end with the test.
  node->FilePathList =
      static_cast<EFI_DEVICE_PATH_PROTOCOL *>(PoolAllocCopy(EfiBootServicesData, path.size(), path.data()));
  node->FilePathListSize = path.size();
  node->OptionNumber = 1;
  const BootOptionNode *last = nullptr;
  UINT8 *value = nullptr;
  UINTN size = 0;
  ASSERT_EQ(BuildBootOptionVariable(node, &last, &value, &size), EFI_SUCCESS);
  // The test sets neither attributes nor text, so this also pins the defaults: an active option
  // whose description is just the terminator.
  EXPECT_EQ(Bytes(value, value + size), LoadOption(LOAD_OPTION_ACTIVE, u"", path));
  PoolFree(value);
}

// A firmware option followed by nodes of its number is written as a group; a follower without
// a path list is left out of the record, and one whose list FilePathListLength cannot hold
// refuses the whole value rather than writing it cut.
TEST_F(LoadOptionFormatTest, FollowersBecomeMembersAndOversizedPathListsAreRefused) {
  const Bytes usb = UsbPath(1);
  const Bytes hdd = BbsPath(2);
  // An empty path adds a node with no path list at all, which is the follower that the group
  // record has to leave out.
  auto add = [&](const Bytes &path, UINT16 number, bool firmware) {
    BootOptionNode *node = AppendOptionNode(&list);
    if (!path.empty())
      node->FilePathList = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(
          PoolAllocCopy(EfiBootServicesData, path.size(), path.data()));
    node->FilePathListSize = path.size();
    node->OptionNumber = number;
    node->IsFirmwareOption = firmware;
    return node;
  };
  BootOptionNode *head = add(usb, 4, true);
  add({}, 4, false);
  add(hdd, 4, false);
  // The different number ends the group, although this node directly follows and is a firmware
  // option too.
  BootOptionNode *other = add(usb, 5, true);

  const BootOptionNode *last = nullptr;
  UINT8 *value = nullptr;
  UINTN size = 0;
  ASSERT_EQ(BuildBootOptionVariable(head, &last, &value, &size), EFI_SUCCESS);
  // The last node consumed is the hdd one, the third in the list, so the skipped follower counts
  // as handled and the next build would start at number 5.
  EXPECT_EQ(last, other->Prev);
  // The followers were added without the firmware flag and the head was not marked as a group
  // header. The group prefix and the member form come from the shared number alone.
  EXPECT_EQ(Bytes(value, value + size),
            LoadOption(1, u"", usb, Concat({GroupPrefix(), MemberRecord(MemberOption(1, u"", hdd))})));
  PoolFree(value);

  // 0x10000 is one more than the 16-bit length field can hold; cut to 16 bits it would read as 0.
  Bytes huge(0x10000, 0);
  BootOptionNode *big = add(usb, 6, false);
  big->FilePathListSize = huge.size();
  // The node owns its path list, so the old one is freed before the pointer is replaced.
  PoolFree(big->FilePathList);
  big->FilePathList =
      static_cast<EFI_DEVICE_PATH_PROTOCOL *>(PoolAllocCopy(EfiBootServicesData, huge.size(), huge.data()));
  EXPECT_EQ(BuildBootOptionVariable(big, &last, &value, &size), EFI_BAD_BUFFER_SIZE);
  // value still held the pointer freed above, so a refusal has to clear it, or a caller could free
  // it twice.
  EXPECT_EQ(value, nullptr);
  // 0xFFFF is the largest length that fits. Only the size changes, the block keeps its 0x10000
  // bytes. The zeros form no walkable path, so success here shows that building checks the length
  // and not the nodes.
  big->FilePathListSize = 0xFFFF;
  EXPECT_EQ(BuildBootOptionVariable(big, &last, &value, &size), EFI_SUCCESS);
  PoolFree(value);
}

}  // namespace
