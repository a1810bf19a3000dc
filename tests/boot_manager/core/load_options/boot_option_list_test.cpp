// The list operations and the two orders of the boot option list, over nodes made in the test.
#include "boot_manager/core/load_options/boot_option_list.h"

#include <gtest/gtest.h>

#include <vector>

#include "boot_manager/core/load_options/option_groups.h"
#include "boot_manager/core/load_options/option_list_cleanup.h"
#include "firmware_support/pool.h"
#include "tests/boot_manager/core/load_options/load_option_bytes.h"
#include "tools/devpath/host_pool.h"

namespace {

using namespace load_option_test;

// Gives each test its own state with an empty boot option list. SetUp installs the host pool
// before any node is made, because Add copies device paths with PoolAllocCopy.
class BootOptionListTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallHostPool(); }
  // Two tests free the list after each of their cases, so freeing has to work on a list that is
  // already empty. The set-aside list is freed as well, since Add can put nodes there.
  void TearDown() override {
    FreeBootOptionList(&list);
    FreeBootOptionList(&state.SetAsideOptions);
  }

  // The defaults describe a node in no group, with no order key and no number. Tests fill this
  // with designated initializers, which C++ accepts only in declaration order, so moving a field
  // breaks their calls.
  struct Fields {
    UINT32 groupTag = kNoGroupTag;
    UINT32 orderKey = kNoOrderKey;
    UINT16 number = kUnnumberedOption;
    bool header = false;
    Bytes path;
  };
  // Overwrites the group, key, number and header flag that AppendOptionNode set, and leaves the
  // other fields as they were. The path is copied into pool memory, so the node does not depend on
  // the lifetime of f. An empty path leaves FilePathList and its size untouched.
  BootOptionNode *Add(BootOptionList &into, const Fields &f) {
    BootOptionNode *node = AppendOptionNode(&into);
    node->GroupTag = f.groupTag;
    node->OrderKey = f.orderKey;
    node->OptionNumber = f.number;
    node->IsGroupHeader = f.header;
    if (!f.path.empty()) {
      node->FilePathList = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(
          PoolAllocCopy(EfiBootServicesData, f.path.size(), f.path.data()));
      node->FilePathListSize = f.path.size();
    }
    return node;
  }
  BootOptionNode *Add(const Fields &f) { return Add(list, f); }

  // The nodes in list order, each named by its index of creation; the back links agree.
  std::vector<int> Order(const std::vector<BootOptionNode *> &made) {
    std::vector<int> out;
    const BootOptionNode *prev = nullptr;
    for (const BootOptionNode *n = list.Head; n != nullptr; prev = n, n = n->Next) {
      EXPECT_EQ(n->Prev, prev);
      // A node that is missing from made gets the index made.size(), so a stray node shows up as a
      // wrong number instead of being skipped.
      out.push_back(static_cast<int>(std::find(made.begin(), made.end(), n) - made.begin()));
    }
    // After the loop prev is the last node, or null for an empty list, so an emptied list must
    // also have a null Tail.
    EXPECT_EQ(list.Tail, prev);
    EXPECT_EQ(out.size(), list.Count);
    return out;
  }

  // Names the list inside state, so that functions taking the list and functions taking the whole
  // state work on the same nodes.
  BootOptionList &list = state.BootOptions;
  LoadOptionState state{};
};

TEST_F(BootOptionListTest, NewNodesStartFromTheTemplateAtTheTail) {
  BootOptionNode *a = Add({});
  // Appended without Add, so the values checked below come from AppendOptionNode alone and not
  // from the defaults of Fields.
  BootOptionNode *b = AppendOptionNode(&list);
  EXPECT_EQ(b->Attributes, LOAD_OPTION_ACTIVE);
  EXPECT_EQ(b->OptionNumber, 0xFFFF);
  EXPECT_EQ(b->OrderKey, 0xFFFFFFFFu);
  EXPECT_EQ(b->GroupTag, 0xFFFFFFFFu);
  EXPECT_EQ(b->BbsIndex, -1);
  EXPECT_EQ(b->Description, nullptr);
  EXPECT_EQ(Order({a, b}), (std::vector<int>{0, 1}));
  // Removing the head must make b both Head and Tail with no back link, which Order checks. The
  // pointer a is only compared after this, not followed, and b keeps its index 1.
  RemoveOptionNode(&list, a);
  EXPECT_EQ(Order({a, b}), (std::vector<int>{1}));
}

// Sorting keeps the order of nodes that compare equal, with runs long enough that a merge of
// unequal halves is needed.
TEST_F(BootOptionListTest, SortsStablyByEitherOrder) {
  std::vector<BootOptionNode *> made;
  // With one number and no headers, nodes of the same key compare equal. The three keys of 256
  // must therefore stay in creation order 1, 4, 8 and the three of 512 in order 0, 2, 6. The key
  // 0xFFFFFFFF goes last, which a signed comparison would put first.
  const UINT32 keys[] = {512, 256, 512, 0xFFFFFFFF, 256, 768, 512, 0, 256};
  for (UINT32 key : keys) made.push_back(Add({.orderKey = key, .number = 1}));
  SortOptionList(&list, CompareByOrder);
  EXPECT_EQ(Order(made), (std::vector<int>{7, 1, 4, 8, 0, 2, 6, 5, 3}));
}

// One pair of nodes with the result expected from both comparers, so that a case can show where
// the two orders disagree.
struct CompareCase {
  const char *name;
  int byGroup;  // sign of CompareByGroup(A, B)
  int byOrder;  // sign of CompareByOrder(A, B)
  UINT32 tagA, keyA;
  UINT16 numberA;
  bool headerA;
  UINT32 tagB, keyB;
  UINT16 numberB;
  bool headerB;
};

// Reduces a result to -1, 0 or 1, because only the sign of a comparer's result matters and not its
// size.
int Sign(INT32 v) {
  return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

TEST_F(BootOptionListTest, ComparesByGroupThenHeaderThenKeyAndByKeyThenNumberThenHeader) {
  // The values are picked so that a wrong rule changes the sign. In the first case 0x80000000
  // would be negative as a signed tag and sort before 5, while the keys 900 and 100 give the
  // opposite answer by order.
  const CompareCase cases[] = {
      {"lower tag first, unsigned", -1, 1, 5, 900, 1, false, 0x80000000, 100, 1, false},
      {"same tag: header first whatever its key", -1, 1, 5, 900, 1, true, 5, 100, 1, false},
      {"same tag, both plain: key decides", 1, 1, 5, 900, 1, false, 5, 100, 1, false},
      {"key unsigned", -1, -1, 5, 1, 1, false, 5, 0x80000000, 1, false},
      {"same key: lower number first", 0, -1, 5, 256, 1, false, 5, 256, 2, false},
      {"same key and number: header first", -1, -1, 5, 256, 3, true, 5, 256, 3, false},
      {"the group order does not look at numbers", 0, 1, 5, 256, 9, false, 5, 256, 2, false},
      {"equal", 0, 0, 7, 256, 3, true, 7, 256, 3, true},
  };
  for (const CompareCase &c : cases) {
    SCOPED_TRACE(c.name);
    BootOptionNode *a =
        Add({.groupTag = c.tagA, .orderKey = c.keyA, .number = c.numberA, .header = c.headerA});
    BootOptionNode *b =
        Add({.groupTag = c.tagB, .orderKey = c.keyB, .number = c.numberB, .header = c.headerB});
    EXPECT_EQ(Sign(CompareByGroup(a, b)), c.byGroup);
    // Swapping the arguments must flip the sign, or leave 0 for equal nodes; a sort depends on
    // this to give one consistent order.
    EXPECT_EQ(Sign(CompareByGroup(b, a)), -c.byGroup);
    EXPECT_EQ(Sign(CompareByOrder(a, b)), c.byOrder);
    EXPECT_EQ(Sign(CompareByOrder(b, a)), -c.byOrder);
    FreeBootOptionList(&list);
  }
}

TEST_F(BootOptionListTest, AnOptionIsLegacyByItsFirstNodeOrWithoutPathsByItsBbsEntry) {
  // This array is gone before TearDown frees the nodes, so freeing a node must not touch what
  // BbsEntry points to.
  UINT8 bbsEntry[24] = {};
  BootOptionNode *bbs = Add({.path = BbsPath(2)});
  BootOptionNode *usb = Add({.path = UsbPath(1)});
  BootOptionNode *none = Add({});
  EXPECT_TRUE(IsLegacyOption(bbs));
  EXPECT_FALSE(IsLegacyOption(usb));
  EXPECT_FALSE(IsLegacyOption(none));
  // The entry decides only for the node without paths, which now becomes legacy. The USB node gets
  // the same entry and still goes by its first path node.
  none->BbsEntry = bbsEntry;
  usb->BbsEntry = bbsEntry;
  EXPECT_TRUE(IsLegacyOption(none));
  EXPECT_FALSE(IsLegacyOption(usb));
}

struct MarkerCase {
  const char *name;
  Bytes pathList;
  UINT32 attributes;
  Bytes expectedPathList;
  UINT32 expectedAttributes;
};

TEST_F(BootOptionListTest, UnwrapsTheHiddenMarkerPathOnlyWhenAnotherPathFollows) {
  const Bytes marker = HiddenMarkerPath();
  const Bytes usb = UsbPath(4);
  Bytes otherGuid = marker;
  // Byte 4 is the first one after the 4-byte node header, so this changes the GUID from E7 to E6
  // at its start and leaves type and length valid.
  otherGuid[4] ^= 1;
  // Takes the first 15 of the 16 GUID bytes from the marker itself. What is there matches, so only
  // a check of the node's length can tell it apart.
  Bytes shortVendor =
      sim::DevicePathBuilder().Node(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, marker.data() + 4, 15).Build();
  // Attribute 0x9 is active (0x1) plus hidden (0x8). Unwrapping a UEFI path drops the marker and
  // clears 0x8, giving 0x1, while a legacy path loses the marker but keeps 0x9. The last case
  // shows that only 0x8 goes: 0x8000000A becomes 0x80000002.
  const MarkerCase cases[] = {
      {"marker and a UEFI path", Concat({marker, usb}), 0x9, usb, 0x1},
      {"marker and a legacy path keeps hidden", Concat({marker, BbsPath(2)}), 0x9, BbsPath(2), 0x9},
      {"marker alone", marker, 0x9, marker, 0x9},
      {"another vendor GUID", Concat({otherGuid, usb}), 0x9, Concat({otherGuid, usb}), 0x9},
      {"vendor node too short for a GUID", Concat({shortVendor, usb}), 0x9, Concat({shortVendor, usb}), 0x9},
      {"other attribute bits are kept", Concat({marker, usb}), 0x8000000A, usb, 0x80000002},
  };
  for (const MarkerCase &c : cases) {
    SCOPED_TRACE(c.name);
    BootOptionNode *node = Add({.path = c.pathList});
    node->Attributes = c.attributes;
    UnwrapHiddenMarkerPath(node);
    // View copies FilePathListSize bytes, so this checks the shortened size together with the
    // contents.
    EXPECT_EQ(View(*node).pathList, c.expectedPathList);
    EXPECT_EQ(node->Attributes, c.expectedAttributes);
    FreeBootOptionList(&list);
  }
}

TEST_F(BootOptionListTest, AnUnmatchedMemberOrSetAsideOptionLosesItsNodeButNotItsVariable) {
  int device = 0;
  BootOptionNode *header = Add({.number = 2, .header = true});
  BootOptionNode *member = Add({.number = 2});
  BootOptionNode *matchedMember = Add({.number = 2});
  // A device handle marks the option as matched, which is enough to keep a member that would
  // otherwise be removed.
  matchedMember->DeviceHandle = &device;
  BootOptionNode *plain = Add({.number = 3});
  BootOptionNode *setAside = Add({.number = 4});
  BootOptionNode *unnumbered = Add({});
  Add(state.SetAsideOptions, {.number = 4});

  EXPECT_EQ(DecideUnmatchedOption(&state, header), UnmatchedOption::Keep);
  EXPECT_EQ(DecideUnmatchedOption(&state, matchedMember), UnmatchedOption::Keep);
  // Number 2 is shared with the header and the matched member, so deleting the variable would take
  // their option away too. Number 4 is likewise still in use by the node in SetAsideOptions.
  EXPECT_EQ(DecideUnmatchedOption(&state, member), UnmatchedOption::RemoveNode);
  EXPECT_EQ(DecideUnmatchedOption(&state, plain), UnmatchedOption::DeleteOption);
  EXPECT_EQ(DecideUnmatchedOption(&state, setAside), UnmatchedOption::RemoveNode);
  EXPECT_EQ(DecideUnmatchedOption(&state, unnumbered), UnmatchedOption::DeleteOption);
  UINT8 bbsEntry[24] = {};
  // A BBS entry counts as a match just as a device handle does: the same node was to be deleted a
  // moment ago and is now kept.
  plain->BbsEntry = bbsEntry;
  EXPECT_EQ(DecideUnmatchedOption(&state, plain), UnmatchedOption::Keep);
}

TEST_F(BootOptionListTest, GroupHeadersAreDroppedWhenEmptyAndAddedForLegacyRuns) {
  UINT8 bbsEntry[24] = {};
  // The option of tag 8 has no path, so the device type for its new header has to come from this
  // byte; it reappears as the 5 in the path expected for forUsb.
  bbsEntry[20] = 0x05;  // USB
  // Sorted by group: an empty header of tag 1, a header with its member (tag 2), two legacy
  // options of tag 3 without a header, a UEFI option of tag 4, a legacy option in no group.
  std::vector<BootOptionNode *> made = {
      Add({.groupTag = 1, .orderKey = 256, .number = 1, .header = true, .path = BbsPath(2)}),
      Add({.groupTag = 2, .orderKey = 512, .number = 2, .header = true, .path = BbsPath(2)}),
      Add({.groupTag = 2, .orderKey = 768, .number = 2, .path = BbsPath(2)}),
      Add({.groupTag = 3, .orderKey = 1024, .number = 5, .path = BbsPath(1)}),
      Add({.groupTag = 3, .orderKey = 1280, .number = 5, .path = BbsPath(1)}),
      Add({.groupTag = 4, .orderKey = 1536, .number = 6, .path = UsbPath(1)}),
      Add({.groupTag = 0, .orderKey = 1792, .number = 7, .path = BbsPath(6)}),
      Add({.groupTag = 8, .orderKey = 2048, .number = 8}),
  };
  made[7]->BbsEntry = bbsEntry;
  made[0]->OptionNumber = kUnnumberedOption;  // no variable to delete here
  // Only the header of tag 1 goes, since the node after it belongs to tag 2. That leaves 7 of the
  // 8 nodes, with the header of tag 2 in front.
  RemoveEmptyGroupHeaders(&list);
  EXPECT_EQ(list.Count, 7u);
  EXPECT_EQ(list.Head, made[1]);

  // Two headers are added, for tags 3 and 8, giving 7 + 2 = 9 nodes. Tag 2 already has one, tag 4
  // is a UEFI option, and the legacy option with tag 0 is in no group.
  AddMissingGroupHeaders(&list, nullptr);
  ASSERT_EQ(list.Count, 9u);
  // New headers are appended at the tail in the order of their runs and not put in front of their
  // members; CompareByGroup would place them there in a sort.
  const BootOptionNode *forFloppy = made[7]->Next;
  ASSERT_NE(forFloppy, nullptr);
  // The header takes its number 5 and key 1024 from the first option of the run, not the later key
  // 1280. Its path is a BBS node of 9 bytes: a 4-byte header, device type 1, a zero status and an
  // empty description, followed by the end node.
  EXPECT_EQ(View(*forFloppy), (NodeView{LOAD_OPTION_ACTIVE,
                                        u"",
                                        Concat({Bytes{5, 1, 9, 0, 1, 0, 0, 0, 0}, Bytes{0x7F, 0xFF, 4, 0}}),
                                        {},
                                        5,
                                        1024,
                                        true,
                                        true}));
  EXPECT_EQ(forFloppy->GroupTag, 3u);
  const BootOptionNode *forUsb = forFloppy->Next;
  ASSERT_NE(forUsb, nullptr);
  EXPECT_EQ(View(*forUsb).pathList, Concat({Bytes{5, 1, 9, 0, 5, 0, 0, 0, 0}, Bytes{0x7F, 0xFF, 4, 0}}));
  EXPECT_EQ(forUsb->OptionNumber, 8);
  EXPECT_EQ(forUsb->Next, nullptr);
}

}  // namespace
