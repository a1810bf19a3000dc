// The decisions of the option-order policies over lists made in the test, without a machine:
// kinds and tags, numbering, placement of new options, "DefaultBootOrder", the network hiding
// rules, where a Windows To Go option goes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "boot_manager/core/load_options/load_option_state.h"
#include "boot_manager/platform/option_order/default_boot_order.h"
#include "boot_manager/platform/option_order/device_kind.h"
#include "boot_manager/platform/option_order/network_option_hiding.h"
#include "boot_manager/platform/option_order/new_option_policy.h"
#include "boot_manager/platform/option_order/option_numbering.h"
#include "boot_manager/platform/option_order/option_tags.h"
#include "boot_manager/platform/option_order/windows_to_go.h"
#include "firmware_support/uefi/system_table.h"
#include "platform_sim/boot/device_path_bytes.h"
#include "tests/boot_manager/platform/option_order/option_list_builder.h"
#include "tools/devpath/host_pool.h"

namespace {

using namespace option_order_test;
using load_option_test::BbsPath;
using load_option_test::HardDiskFilePath;
using load_option_test::PxePath;
using load_option_test::UsbPath;

// Fixture for policies called directly on a hand-made list: the test adds nodes, runs one policy,
// then reads numbers, keys or tags back in list order. The list lives as long as the test, so a
// test that loops over cases either lets the nodes pile up or frees the list itself before each
// case.
class OptionOrderDecisions : public ::testing::Test {
 protected:
  // Runs before the test body, so the pool is in place before the first node is added.
  void SetUp() override { InstallHostPool(); }
  // Frees whatever the test body left in the list, which in a looping test is the nodes of its
  // last case.
  void TearDown() override { FreeBootOptionList(&list); }

  // The node returned is the one linked into the list, so the pointer is good only until the list
  // is freed.
  BootOptionNode *Add(const OptionFields &fields) { return builder.Add(&list, fields); }
  // The result runs parallel to fieldsList, made[i] being the node of fieldsList[i].
  // RestorePointFollowsBootOrder needs this to turn an expected index into a node pointer.
  std::vector<BootOptionNode *> AddAll(const std::vector<OptionFields> &fieldsList) {
    std::vector<BootOptionNode *> made;
    for (const OptionFields &s : fieldsList) made.push_back(Add(s));
    return made;
  }

  // T occurs only in the return type and has to be named at the call, while F is deduced from the
  // lambda. The walk goes from Head along Next, so the values come in the list's present order,
  // which after a sort is no longer the order of adding.
  template <typename T, typename F>
  std::vector<T> Each(F field) {
    std::vector<T> out;
    for (const BootOptionNode *n = list.Head; n != nullptr; n = n->Next) out.push_back(field(n));
    return out;
  }
  std::vector<UINT16> Numbers() {
    return Each<UINT16>([](const BootOptionNode *n) { return n->OptionNumber; });
  }
  std::vector<UINT32> Keys() {
    return Each<UINT32>([](const BootOptionNode *n) { return n->OrderKey; });
  }
  std::vector<UINT32> Tags() {
    return Each<UINT32>([](const BootOptionNode *n) { return n->GroupTag; });
  }

  // Value-initialised, so that Head is null and a walk over the still empty list ends at once.
  BootOptionList list{};
  OptionListBuilder builder;
};

// --- Device kinds -------------------------------------------------------------------------------

struct KindCase {
  const char *name;
  OptionFields option;
  std::optional<DeviceKind> kind;  // nullopt: the option has no kind
};

// The length 5, 0 counts the four header bytes and one data byte, while a BBS device type takes
// two. Reading 0x02 anyway would make this a legacy hard disk; the case expects no kind instead.
Bytes ShortBbsNode() {
  // A BBS node of 5 bytes: too short to hold its device type.
  return {
      BBS_DEVICE_PATH, BBS_BBS_DP, 5, 0, 0x02, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
}

Bytes CutPath() {
  // A USB node whose length runs past the list: the walk ends before it decides.
  Bytes path = UsbPath(1);
  // A USB node has six bytes, of which the four of its header stay. Its type can still be read as
  // USB, but its length of 6 reaches two bytes past the end, so the expected kind is UefiOther and
  // not UefiUsb.
  path.resize(path.size() - 4 - 2);  // drop the end node and part of the USB node
  return path;
}

TEST_F(OptionOrderDecisions, KindOfEachOption) {
  // For a UEFI path the nodes are asked first and the BBS entry only if none decides; an option
  // without a path is judged by its BBS entry alone. The type numbers don't carry over between the
  // two: entry type 4 on a UEFI path gives UefiOnBbsUsb, while a legacy node of type 4 is
  // LegacyPcmcia and type 5 is LegacyUsb.
  const KindCase cases[] = {
      {"UEFI hard drive",
       {.path = HardDiskFilePath(1, u"\\EFI\\debian\\shimx64.efi")},
       DeviceKind::UefiHardDrive},
      {"NVMe disk partition",
       {.path = NvmeFilePath(u"\\EFI\\Microsoft\\Boot\\bootmgfw.efi")},
       DeviceKind::UefiHardDrive},
      {"USB stick: the USB node decides", {.path = UsbDiskPath()}, DeviceKind::UefiUsb},
      {"SATA CD-ROM", {.path = CdRomPath()}, DeviceKind::UefiCdRom},
      {"USB CD-ROM", {.path = UsbCdRomPath()}, DeviceKind::UefiUsb},
      {"PXE (MAC)", {.path = PxePath()}, DeviceKind::UefiNetwork},
      {"IPv4 without MAC", {.path = Ipv4Path()}, DeviceKind::UefiNetwork},
      {"IPv6 without MAC", {.path = Ipv6Path()}, DeviceKind::UefiNetwork},
      {"HTTP over Wi-Fi", {.path = HttpUriPath(true)}, DeviceKind::UefiNetwork},
      {"NVMe namespace only", {.path = NvmePath()}, DeviceKind::UefiOther},
      {"nothing deciding, floppy BBS entry",
       {.path = NvmePath(), .bbsEntryType = 1},
       DeviceKind::UefiOnBbsFloppy},
      {"nothing deciding, USB BBS entry", {.path = NvmePath(), .bbsEntryType = 4}, DeviceKind::UefiOnBbsUsb},
      {"nothing deciding, hard-disk BBS entry",
       {.path = NvmePath(), .bbsEntryType = 2},
       DeviceKind::UefiOther},
      {"a deciding node wins over the BBS entry",
       {.path = UsbDiskPath(), .bbsEntryType = 1},
       DeviceKind::UefiUsb},
      {"built-in shell", {.path = ShellPath()}, DeviceKind::BuiltInShell},
      {"built-in shell with its file", {.path = ShellPath(true)}, DeviceKind::BuiltInShell},
      {"shell node with another file", {.path = ShellPath(true, false)}, DeviceKind::UefiOther},
      {"cut path", {.path = CutPath()}, DeviceKind::UefiOther},
      {"UEFI without a path", {}, std::nullopt},
      {"legacy floppy", {.path = BbsPath(1)}, DeviceKind::LegacyFloppy},
      {"legacy hard disk", {.path = BbsPath(2)}, DeviceKind::LegacyHardDisk},
      {"legacy CD-ROM", {.path = BbsPath(3)}, DeviceKind::LegacyCdRom},
      {"legacy PCMCIA", {.path = BbsPath(4)}, DeviceKind::LegacyPcmcia},
      {"legacy USB", {.path = BbsPath(5)}, DeviceKind::LegacyUsb},
      {"legacy network", {.path = BbsPath(6)}, DeviceKind::LegacyNetwork},
      {"legacy BEV", {.path = BbsPath(0x80)}, DeviceKind::LegacyBev},
      {"legacy category option", {.path = BbsPath(0x81)}, std::nullopt},
      {"legacy type 7", {.path = BbsPath(7)}, std::nullopt},
      {"legacy node too short", {.path = ShortBbsNode()}, std::nullopt},
      {"legacy without path: its BBS entry", {.bbsEntryType = 3}, DeviceKind::LegacyCdRom},
      {"legacy without path, unknown type", {.bbsEntryType = 0x90}, std::nullopt},
  };
  for (const KindCase &c : cases) {
    SCOPED_TRACE(c.name);
    const BootOptionNode *node = Add(c.option);
    // Zero is itself a kind, the one at position 10 in KindPriorityTable, so this value says
    // nothing until the call has returned true.
    DeviceKind kind{};
    const BOOLEAN has = OptionDeviceKind(node, &kind);
    EXPECT_EQ(has != FALSE, c.kind.has_value());
    // Compared only when both sides have a kind, because dereferencing an empty optional is
    // undefined. If just one side has a kind, the check before has already failed.
    if (has && c.kind) EXPECT_EQ(kind, *c.kind);
  }
}

// --- Group tags ----------------------------------------------------------------------------------

constexpr UINT32 Tag(UINT32 position, UINT32 value) {
  // The position fills the upper 16 bits, so comparing two tags as plain unsigned numbers orders
  // them by position first and by value within it: Tag(8, 1) is 0x00080001 and comes before Tag(9,
  // 0). A value above 0xFFFF would spill into the position.
  return position << 16 | value;
}

// For the UEFI drives, USB and network options the low half is the kind, plus 256, plus a running
// index: the first hard drive has 8 + 256 + 0 = 264, the second 265. The shell and the legacy
// options have the bare kind, so both legacy hard disks get Tag(8, 1) and form one group.
TEST_F(OptionOrderDecisions, TagsByKindPriorityAndRunningIndex) {
  // The running index is shared between kinds and follows list order. The two hard drives use 0
  // and 1, the network option 2 and the USB disk 3, although it is the first of its kind; the
  // shell standing between the hard drives uses none.
  AddAll({
      {.path = HardDiskFilePath(1, u"\\EFI\\Microsoft\\Boot\\bootmgfw.efi")},
      {.path = BbsPath(2)},
      {.tag = 0x1234},  // UEFI, no path: no kind, keeps its tag and takes no index
      {.path = ShellPath()},
      {.path = HardDiskFilePath(2, u"\\EFI\\debian\\shimx64.efi")},
      {.path = BbsPath(2, "SATA1")},
      {.path = BbsPath(0x80)},
      {.path = BbsPath(3)},
      {.path = BbsPath(1)},
      {.path = BbsPath(6)},
      {.path = PxePath()},
      {.path = UsbDiskPath()},
      {.tag = 0x77, .path = BbsPath(0x82)},  // a category option: no kind
  });
  AssignGroupTags(&list);
  EXPECT_EQ(Tags(), (std::vector<UINT32>{Tag(1, 264), Tag(8, 1), 0x1234, Tag(7, 14), Tag(1, 265), Tag(8, 1),
                                         Tag(0xFFFF, 6), Tag(9, 2), Tag(10, 0), Tag(11, 5),
                                         Tag(5, 12 + 256 + 2), Tag(4, 11 + 256 + 3), 0x77}));

  // Sorted by tag: every UEFI kind before the legacy ones, the legacy BEV last of them.
  SortOptionList(&list, CompareByGroup);
  // The two options without a kind kept 0x77 and 0x1234. Their upper half is zero, so they sort
  // before every tag that holds a position.
  std::vector<UINT32> sorted = Tags();
  EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));
  // 0xFFFF0006 would be negative as a signed 32-bit number and come first, so this also fails if
  // the comparison ever becomes a signed one.
  EXPECT_EQ(sorted.back(), Tag(0xFFFF, 6));
}

TEST_F(OptionOrderDecisions, KindPriorityTable) {
  // Indexed by the numeric value of the kind. Three kinds share position 0xFFFF, so their tags
  // differ in the low half only. If a kind is appended without an entry here, the array is filled
  // up with 0, and the check fails unless 0 is the position of the new kind.
  const UINT32 expected[kDeviceKindCount] = {10, 8, 9, 0xFFFF, 0xFFFF, 11, 0xFFFF, 0, 1, 2, 3, 4, 5, 6, 7};
  // Kinds are made from their numbers, so moving an enumerator shows up here. The numbers matter
  // beyond this table, since they are also part of the tag.
  for (UINT32 kind = 0; kind < kDeviceKindCount; ++kind)
    EXPECT_EQ(KindPriorityPosition(static_cast<DeviceKind>(kind)), expected[kind]) << "kind " << kind;
}

// --- Numbering -----------------------------------------------------------------------------------

struct TakenSet {
  // Stands in for the variables that exist on a machine: a number in the set counts as used.
  std::set<UINT16> numbers;
  // The registry takes plain function pointers, so these callbacks are static and get their object
  // back through self.
  static BOOLEAN IsTaken(UINT16 n, void *self) {
    return static_cast<TakenSet *>(self)->numbers.count(n) != 0;
  }
  // A number handed out goes into the same set IsTaken reads, so it counts as used for the rest of
  // the run.
  static void Take(UINT16 n, void *self) { static_cast<TakenSet *>(self)->numbers.insert(n); }
  // The registry holds a pointer to this object, which therefore has to outlive it and must not be
  // moved meanwhile.
  OptionNumberRegistry Registry() { return {IsTaken, Take, this}; }
};

// The numbers and keys expected are given in list order, one for each option, and include the
// nodes that were numbered from the start.
struct NumberingCase {
  const char *name;
  std::vector<OptionFields> options;
  std::set<UINT16> taken;  // besides the nodes' own numbers
  std::vector<UINT16> numbers;
  std::vector<UINT32> keys;
};

// Marks a node that has no number yet, and one that is still without a number when none is free.
constexpr UINT16 kNone = kUnnumberedOption;
// The tag TagsByKindPriorityAndRunningIndex expects for a legacy hard disk; nodes next to each
// other with this tag share one number.
constexpr UINT32 kLegacyHdd = Tag(8, 1);

// Leaves only the numbers in free to be given. The marker kUnnumberedOption stays out of the set,
// so IsTaken doesn't report it as used and the numbering has to refuse it by itself.
std::set<UINT16> AllNumbersBut(std::initializer_list<UINT16> free) {
  std::set<UINT16> taken;
  for (UINT32 n = 0; n < kUnnumberedOption; ++n) taken.insert(static_cast<UINT16>(n));
  for (UINT16 n : free) taken.erase(n);
  return taken;
}

// A new number is the highest in the list plus one, moved on past used ones: with 3 and 1 present
// the new nodes get 4 and 5. Past 0xFFFE the search goes on from the low end. A node whose tag
// equals that of the node before it takes over that node's number, except for the tags 0 and
// kNoGroupTag.
TEST_F(OptionOrderDecisions, NumbersNewOptions) {
  // A new node's key is the key of the node before it plus one, so after 512 come 513 and 514, and
  // a node at the head of the list gets 1. Keys are given even where no number is left: the last
  // two cases expect kNone together with the keys 2 and 1.
  const NumberingCase cases[] = {
      {"fresh numbers above the highest, keys after the node before",
       {{.number = 3, .key = 256, .tag = Tag(1, 264)},
        {.number = 1, .key = 512, .tag = Tag(1, 265)},
        {.tag = Tag(4, 267)},
        {.tag = Tag(5, 268)}},
       {},
       {3, 1, 4, 5},
       {256, 512, 513, 514}},
      {"an empty list starts at 1", {{.tag = Tag(1, 264)}}, {}, {1}, {1}},
      {"a new member joins the legacy group before it",
       {{.number = 2, .key = 256, .tag = kLegacyHdd},
        {.tag = kLegacyHdd},
        {.tag = kLegacyHdd},
        {.tag = Tag(9, 2)}},
       {},
       {2, 2, 2, 3},
       {256, 257, 258, 259}},
      {"new nodes of one group share a fresh number",
       {{.number = 7, .key = 256, .tag = Tag(1, 264)}, {.tag = kLegacyHdd}, {.tag = kLegacyHdd}},
       {},
       {7, 8, 8},
       {256, 257, 258}},
      {"no group (0 or none): a number each",
       {{.tag = 0}, {.tag = 0}, {.tag = kNoGroupTag}, {.tag = kNoGroupTag}},
       {},
       {1, 2, 3, 4},
       {1, 2, 3, 4}},
      {"numbers of existing variables are passed over",
       {{.number = 3, .key = 256, .tag = Tag(1, 264)}, {.tag = Tag(1, 265)}, {.tag = Tag(1, 266)}},
       {4, 6},
       {3, 5, 7},
       {256, 257, 258}},
      {"after 0xFFFE the free numbers below are used, never 0xFFFF",
       {{.number = 0xFFFE, .key = 256, .tag = Tag(1, 264)}, {.tag = Tag(1, 265)}, {.tag = Tag(1, 266)}},
       {0, 2},
       {0xFFFE, 1, 3},
       {256, 257, 258}},
      {"0xFFFF is never given, even when it is next",
       {{.number = 0xFFFD, .key = 256, .tag = Tag(1, 264)}, {.tag = Tag(1, 265)}},
       {0xFFFE, 0},
       {0xFFFD, 1},
       {256, 257}},
      {"the last free number once, then nothing",
       {{.tag = Tag(1, 264)}, {.tag = Tag(1, 265)}},
       AllNumbersBut({0x1234}),
       {0x1234, kNone},
       {1, 2}},
      {"every number taken: nothing numbered", {{.tag = Tag(1, 264)}}, AllNumbersBut({}), {kNone}, {1}},
  };
  for (const NumberingCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Freed before each case and not after it, as TearDown takes care of the last one.
    FreeBootOptionList(&list);
    AddAll(c.options);
    // A copy for each case, since the numbering adds to the set while the table is const.
    TakenSet taken{c.taken};
    // A case lists only the numbers used by others. The nodes' own numbers are added here, as
    // options read from variables would have them in use; the marker of the new nodes is not a
    // number and is left out.
    for (const BootOptionNode *n = list.Head; n != nullptr; n = n->Next)
      if (n->OptionNumber != kNone) taken.numbers.insert(n->OptionNumber);
    const OptionNumberRegistry registry = taken.Registry();
    NumberUnnumberedOptions(&list, &registry);
    EXPECT_EQ(Numbers(), c.numbers);
    EXPECT_EQ(Keys(), c.keys);
  }
}

// --- Placement of new options --------------------------------------------------------------------

struct PlacementCase {
  // The raw byte of the setting, so the cases go through PlacementForPolicy as well.
  UINT8 policy;
  std::vector<UINT32> keys;  // existing 256 and 512, then the two new options
};

TEST_F(OptionOrderDecisions, EachNewOptionPolicyValue) {
  // Keys are read in list order and the nodes stay where they are; only the keys change. For 1 the
  // old keys go up by two, 256 to 258 and 512 to 514, and the new options take 256 and 257. For 2
  // the highest key is 514, which belongs to a new option itself, so they get 515 and 516.
  const PlacementCase cases[] = {
      {0, {256, 512, 513, 514}},  // as numbered
      {1, {258, 514, 256, 257}},  // first, the others moved up by the count of new options
      {2, {256, 512, 515, 516}},  // after the highest key
      {3, {256, 512, 0, 1}},      // from zero
      {0xFF, {256, 512, 0, 1}},
  };
  for (const PlacementCase &c : cases) {
    // Without the cast a UINT8 would be streamed as a character.
    SCOPED_TRACE(testing::Message() << "policy " << int(c.policy));
    FreeBootOptionList(&list);
    AddAll({{.number = 1, .key = 256, .path = HardDiskFilePath(1, u"\\a.efi")},
            {.number = 2, .key = 512, .path = HardDiskFilePath(2, u"\\b.efi")}});
    // Keys 513 and 514 are what the numbering gives to nodes that follow key 512, so the placement
    // starts from the state it would find after that step.
    BootOptionNode *first = Add({.number = 3, .key = 513, .path = HardDiskFilePath(3, u"\\c.efi")});
    BootOptionNode *second = Add({.number = 4, .key = 514, .path = HardDiskFilePath(4, u"\\d.efi")});
    // The nodes' own path pointers and not copies of the paths, since a new option is recognised
    // by the address.
    const EFI_DEVICE_PATH_PROTOCOL *paths[] = {first->FilePathList, second->FilePathList};
    const NewOptionPathList created = {paths, 2, 2};
    PlaceNewOptions(&list, &created, PlacementForPolicy(c.policy));
    EXPECT_EQ(Keys(), c.keys);
  }
}

// The first and the third node have equal path bytes at different addresses. Comparing bytes would
// make the node keyed 256 count as new as well, and it would lose its place.
TEST_F(OptionOrderDecisions, NewOptionsAreFoundByTheirPathPointerOnly) {
  // "NewOptionPolicy" 2 with keys 256 and 512 and one new option keyed 513: it gets 514. An
  // older option with the same path bytes stays where it is.
  Add({.number = 1, .key = 256, .path = HardDiskFilePath(1, u"\\EFI\\debian\\shimx64.efi")});
  Add({.number = 2, .key = 512, .path = UsbDiskPath()});
  BootOptionNode *created =
      Add({.number = 3, .key = 513, .path = HardDiskFilePath(1, u"\\EFI\\debian\\shimx64.efi")});
  const EFI_DEVICE_PATH_PROTOCOL *paths[] = {created->FilePathList};
  const NewOptionPathList createdList = {paths, 1, 1};
  PlaceNewOptions(&list, &createdList, NewOptionPlacement::Last);
  // The highest key before the call is the new option's own 513, hence 514 and not 513 again.
  EXPECT_EQ(Keys(), (std::vector<UINT32>{256, 512, 514}));
}

TEST_F(OptionOrderDecisions, PolicyValuesAsTheSettingGivesThem) {
  // The counter is wider than the setting: as a UINT8 it would wrap from 0xFF to 0, and the loop
  // would never end.
  for (UINT32 v = 0; v <= 0xFF; ++v) {
    // Every value from 3 up, 0xFF included, means FromZero; there is no range that falls back to
    // keeping the order.
    const NewOptionPlacement expected = v == 0   ? NewOptionPlacement::KeepOrder
                                        : v == 1 ? NewOptionPlacement::First
                                        : v == 2 ? NewOptionPlacement::Last
                                                 : NewOptionPlacement::FromZero;
    EXPECT_EQ(PlacementForPolicy(static_cast<UINT8>(v)), expected) << v;
  }
}

// --- DefaultBootOrder ----------------------------------------------------------------------------

TEST_F(OptionOrderDecisions, DefaultBootOrderByTagThenBbsIndexHiddenLast) {
  // Number 9 stands here twice with 8 among the same tag, so the result depends on the sort
  // bringing the two together. A BBS index of -1 has to be treated apart, because a plain signed
  // comparison would put it before 1 and not last.
  AddAll({
      {.number = 9, .tag = kLegacyHdd, .bbsIndex = 3},
      {.number = 5, .tag = Tag(1, 265), .attributes = LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN},
      {.number = 9, .tag = kLegacyHdd, .bbsIndex = -1},  // a member of no BBS entry: last of its tag
      {.number = 8, .tag = kLegacyHdd, .bbsIndex = 1},
      {.number = 2, .tag = Tag(1, 264)},
      {.number = kNone, .tag = Tag(1, 266)},  // left unnumbered: never written, never listed
      {.number = 6, .tag = Tag(0xFFFF, 6), .attributes = LOAD_OPTION_HIDDEN},
      {.number = 6, .tag = Tag(0xFFFF, 6), .attributes = LOAD_OPTION_HIDDEN},
  });
  // Has to come before collecting: CollectDefaultBootOrder takes the nodes as they lie and drops a
  // number only when it repeats the one written last.
  SortOptionList(&list, CompareTagThenBbsIndex);
  EXPECT_EQ(Numbers(), (std::vector<UINT16>{2, 5, kNone, 8, 9, 9, 6, 6}));
  // No node yields more than one entry, so list.Count is room enough. The count returned then cuts
  // the vector, here from 8 entries to 5.
  std::vector<UINT16> order(list.Count);
  order.resize(CollectDefaultBootOrder(&list, order.data()));
  // Visible: 2, 8, 9 (9 twice in a row once); hidden: 5, 6.
  EXPECT_EQ(order, (std::vector<UINT16>{2, 8, 9, 5, 6}));
}

// The visible pass writes 4, then the hidden pass meets 4 first and drops it as a repeat. If the
// last number were forgotten between the passes, the result would be 4, 4, 3.
TEST_F(OptionOrderDecisions, TheLastNumberCarriesOverIntoTheHiddenPass) {
  AddAll({{.number = 4, .tag = 1},
          {.number = 4, .tag = 2, .attributes = LOAD_OPTION_HIDDEN},
          {.number = 3, .tag = 3, .attributes = LOAD_OPTION_HIDDEN}});
  std::vector<UINT16> order(list.Count);
  order.resize(CollectDefaultBootOrder(&list, order.data()));
  EXPECT_EQ(order, (std::vector<UINT16>{4, 3}));
}

// --- Network hiding rules ------------------------------------------------------------------------

Bytes AcpiHttpPath() {
  return HttpUriPath(false);  // starts with PciRoot, an ACPI node
}

struct HidingCase {
  const char *name;
  OptionFields option;
  UINT32 afterKnownHttpRule;
  // Read after both rules have run, the second on the attributes the first one left.
  UINT32 afterUriRule;
};

// Bit 0x1 is active and 0x8 hidden. The rule for known descriptions swaps one for the other, 0x1
// to 0x8, and only if the device was found, directly or through a BBS entry. The URI rule asks for
// no device and adds the hidden bit while keeping the rest: 0x1 becomes 0x9 and 0x3 becomes 0xB.
TEST_F(OptionOrderDecisions, NetworkHidingRules) {
  const std::u16string realtek = u"UEFI: HTTP IPv4 Realtek PCIe GBE Family Controller";
  // This text has IP4 where the one above has IPv4. Both are matched as they stand, case included,
  // so the spellings must not be brought into line.
  const std::u16string card = u"UEFI: HTTP IP4 Network Card";
  const Bytes pxe = PxePath();
  // The same network path behind a vendor node, so that its first node is no longer an ACPI one;
  // the rule for known descriptions then leaves the option alone.
  const Bytes vendorFirst =
      sim::DevicePathBuilder().Vendor(HARDWARE_DEVICE_PATH, EFI_GLOBAL_VARIABLE_GUID).Append(pxe).Build();
  // The first path keeps its end node, so the URI node lies in the bytes but behind the end. A
  // search must stop at that end node.
  const Bytes uriAfterEnd = load_option_test::Concat({pxe, AcpiHttpPath()});
  const HidingCase cases[] = {
      {"Realtek, active only",
       {.attributes = 0x1, .description = realtek, .path = pxe, .present = true},
       0x8,
       0x8},
      {"network card, active only",
       {.attributes = 0x1, .description = card, .path = pxe, .present = true},
       0x8,
       0x8},
      {"Realtek matched to a BBS entry",
       {.attributes = 0x1, .description = realtek, .path = pxe, .bbsEntryType = 6},
       0x8,
       0x8},
      {"Realtek, active and hidden",
       {.attributes = 0x9, .description = realtek, .path = pxe, .present = true},
       0x9,
       0x9},
      {"Realtek, inactive",
       {.attributes = 0x0, .description = realtek, .path = pxe, .present = true},
       0x0,
       0x0},
      {"Realtek, device absent", {.attributes = 0x1, .description = realtek, .path = pxe}, 0x1, 0x1},
      {"Realtek, path not from ACPI",
       {.attributes = 0x1, .description = realtek, .path = vendorFirst, .present = true},
       0x1,
       0x1},
      {"Realtek, legacy",
       {.attributes = 0x1, .description = realtek, .path = BbsPath(6), .present = true},
       0x1,
       0x1},
      {"text differs in case",
       {.attributes = 0x1,
        .description = u"UEFI: HTTP IPv4 realtek PCIe GBE Family Controller",
        .path = pxe,
        .present = true},
       0x1,
       0x1},
      {"HTTP with a URI node",
       {.attributes = 0x1, .description = u"UEFI: HTTP IPv4 Intel", .path = AcpiHttpPath()},
       0x1,
       0x9},
      {"HTTP over Wi-Fi",
       {.attributes = 0x3, .description = u"UEFI HTTP Wi-Fi", .path = HttpUriPath(true)},
       0x3,
       0xB},
      {"HTT is not HTTP",
       {.attributes = 0x1, .description = u"UEFI: HTT boot", .path = AcpiHttpPath()},
       0x1,
       0x1},
      {"lower-case http",
       {.attributes = 0x1, .description = u"UEFI: http boot", .path = AcpiHttpPath()},
       0x1,
       0x1},
      {"HTTP, no URI node", {.attributes = 0x1, .description = u"UEFI: HTTP PXE", .path = pxe}, 0x1, 0x1},
      {"HTTP, URI only in a later path",
       {.attributes = 0x1, .description = u"UEFI: HTTP", .path = uriAfterEnd},
       0x1,
       0x1},
      {"Realtek with URI node",
       {.attributes = 0x1, .description = realtek, .path = AcpiHttpPath(), .present = true},
       0x8,
       0x8},
  };
  for (const HidingCase &c : cases) {
    SCOPED_TRACE(c.name);
    BootOptionNode *node = Add(c.option);
    HideKnownHttpOption(node);
    EXPECT_EQ(node->Attributes, c.afterKnownHttpRule);
    // The order counts for the Realtek option with a URI node. If this rule ran first it would
    // make 0x9, which the rule for known descriptions leaves as it is, and the option would stay
    // active instead of ending at 0x8.
    HideHttpUriOption(node);
    EXPECT_EQ(node->Attributes, c.afterUriRule);
  }
}

// --- Where a Windows To Go option goes back ------------------------------------------------------

struct RestoreCase {
  const char *name;
  std::vector<OptionFields> list;
  std::vector<UINT16> bootOrder;
  // The index in bootOrder of the option to put back, not a position in the list.
  UINTN position;
  int after;  // index into the list, -1: at the head
};

// The walk starts at the head and passes nodes whose number stands in bootOrder before position;
// the result is the last node passed. With position 2 in 1, 2, 3, 4 it may pass 1 and 2 only. It
// ends at the first other node, and also once the entry just before position is passed, together
// with all nodes of that number.
TEST_F(OptionOrderDecisions, RestorePointFollowsBootOrder) {
  const Bytes hdd = BbsPath(2);
  const RestoreCase cases[] = {
      {"third in BootOrder: after the second entry's node",
       {{.number = 1}, {.number = 2}, {.number = 4}},
       {1, 2, 3, 4},
       2,
       1},
      {"first in BootOrder: at the head", {{.number = 1}, {.number = 2}}, {3, 1, 2}, 0, -1},
      {"the list starts with a later entry", {{.number = 4}, {.number = 1}}, {1, 2, 3, 4}, 2, -1},
      {"stops at the entry just before", {{.number = 2}, {.number = 1}, {.number = 4}}, {1, 2, 3, 4}, 2, 0},
      {"an earlier entry missing from the list", {{.number = 2}, {.number = 4}}, {1, 2, 3, 4}, 2, 0},
      {"a legacy group is passed as a whole",
       {{.number = 1, .path = hdd}, {.number = 1, .path = hdd}, {.number = 1, .path = hdd}, {.number = 2}},
       {1, 3, 2},
       1,
       2},
      {"a new option ends the walk", {{.number = 1}, {.number = 7}, {.number = 2}}, {1, 2, 3}, 2, 0},
  };
  for (const RestoreCase &c : cases) {
    SCOPED_TRACE(c.name);
    FreeBootOptionList(&list);
    std::vector<BootOptionNode *> made = AddAll(c.list);
    BootOptionNode *after = RestorePoint(&list, c.bootOrder.data(), c.bootOrder.size(), c.position);
    // Null stands for the head of the list, where there is no node to go after.
    EXPECT_EQ(after, c.after < 0 ? nullptr : made[c.after]);
  }
}

TEST_F(OptionOrderDecisions, OnlyAbsentUefiWindowsToGoOptionsAreSetAside) {
  // An option is set aside only if it has one of the two descriptions exactly, a UEFI path, and
  // neither a device nor a BBS entry. A trailing space is enough to miss, so the text is not
  // compared as a prefix; the longer "Logo Test" text is accepted in its own right.
  struct Case {
    OptionFields option;
    bool setAside;
  } cases[] = {
      {{.description = u"USB Entry for Windows To Go", .path = WindowsToGoPath()}, true},
      {{.description = u"USB Entry for Windows To Go Logo Test", .path = WindowsToGoPath()}, true},
      {{.description = u"USB Entry for Windows To Go", .path = WindowsToGoPath(), .present = true}, false},
      {{.description = u"USB Entry for Windows To Go", .path = WindowsToGoPath(), .bbsEntryType = 5}, false},
      {{.description = u"USB Entry for Windows To Go", .path = BbsPath(5)}, false},
      {{.description = u"USB Entry for Windows To Go ", .path = WindowsToGoPath()}, false},
      {{.description = u"Windows Boot Manager", .path = WindowsToGoPath()}, false},
  };
  for (const Case &c : cases) EXPECT_EQ(IsAbsentWindowsToGoOption(Add(c.option)) != FALSE, c.setAside);
}

}  // namespace
