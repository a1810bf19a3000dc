// The read and write-back steps on a machine: what the variables become, and what was written
// (a rewrite with the same bytes is told apart from a change, so flash wear shows).
#include "boot_manager/core/load_options/load_option_steps.h"

#include "boot_manager/core/load_options/load_option_format.h"
#include "boot_manager/core/load_options/load_option_state.h"
#include "firmware_support/pool.h"
#include "platform_sim/variables/variable_store.h"
#include "tests/boot_manager/core/load_options/load_option_step_fixture.h"

namespace {

using namespace load_option_test;
using Writes = std::vector<std::string>;
using Order = std::optional<std::vector<UINT16>>;

const Bytes kShim = LoadOption(1, u"debian", HardDiskFilePath(1, u"\\EFI\\debian\\shimx64.efi"));
const Bytes kUsb = LoadOption(1, u"UEFI: USB stick", UsbPath(2), Concat({FirmwarePrefix(), {0x11, 0x22}}));
const Bytes kPxe = LoadOption(9, u"UEFI: PXE IPv4", PxePath(), Concat({FirmwarePrefix()}));

Bytes HddGroup() {
  return LoadOption(1, u"Hard Drive", BbsPath(2),
                    Concat({GroupPrefix(),
                            MemberRecord(MemberOption(1, u"SATA0: disk", BbsPath(2, "SATA0"), {1})),
                            MemberRecord(MemberOption(1, u"SATA1: disk", BbsPath(2, "SATA1"))),
                            {0xA0, 0xA1}}));
}

TEST_F(LoadOptionStepTest, ReadsBootOrderInOrderAndWritesTheSameBytesBack) {
  Put(u"Boot0003", kShim);
  Put(u"Boot0001", kUsb);
  PutBootOrder({3, 1});
  TakeWrites();

  RunStep(44);
  RunStep(46);
  const std::vector<NodeView> nodes = Views(gLoadOptions.BootOptions);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].number, 3);
  EXPECT_EQ(nodes[0].orderKey, 256u);
  EXPECT_FALSE(nodes[0].firmware);
  EXPECT_EQ(nodes[1].number, 1);
  EXPECT_EQ(nodes[1].orderKey, 512u);
  EXPECT_TRUE(nodes[1].firmware);
  EXPECT_EQ(nodes[1].optionalData, (Bytes{0x11, 0x22}));
  EXPECT_EQ(TakeWrites(), Writes{});  // step 46 writes nothing for valid options

  RunStep(69);
  EXPECT_EQ(TakeWrites(), (Writes{"unchanged Boot0003", "unchanged Boot0001", "unchanged BootOrder"}));
  EXPECT_EQ(BootOrder(), (std::vector<UINT16>{3, 1}));
}

TEST_F(LoadOptionStepTest, AGroupReadsAsItsNodesAndIsWrittenAsOneVariable) {
  Put(u"Boot0004", HddGroup());
  PutBootOrder({4});
  TakeWrites();
  RunStep(44);
  RunStep(46);
  const std::vector<NodeView> nodes = Views(gLoadOptions.BootOptions);
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_TRUE(nodes[0].header);
  EXPECT_EQ(nodes[1].description, u"SATA0: disk");
  EXPECT_EQ(nodes[2].orderKey, 768u);
  for (const NodeView &n : nodes) EXPECT_EQ(n.number, 4);
  RunStep(69);
  EXPECT_EQ(TakeWrites(), (Writes{"unchanged Boot0004", "unchanged BootOrder"}));
  EXPECT_EQ(BootOrder(), (std::vector<UINT16>{4}));
}

struct MalformedCase {
  const char *name;
  Bytes option;
};

// Malformed options are deleted by the name they were read under, and their numbers leave
// BootOrder; nothing else is touched.
TEST_F(LoadOptionStepTest, DeletesMalformedOptionsAndDropsTheirNumbers) {
  const Bytes path = HardDiskFilePath(1, u"\\EFI\\x.efi");
  const MalformedCase cases[] = {
      {"cut description",
       Concat({U32(1), U16(static_cast<UINT16>(path.size())), Bytes{'c', 0, 'u', 0, 't', 0}})},
      {"path list one byte short", LoadOption(1, u"short", path, {}, static_cast<int>(path.size()) - 1)},
      {"lying node length",
       LoadOption(1, u"lie", Concat({Bytes{4, 4, 0xFF, 0x00}, Bytes{0x7F, 0xFF, 4, 0}}))},
  };
  for (const MalformedCase &c : cases) {
    SCOPED_TRACE(c.name);
    Put(u"Boot0001", kShim);
    Put(u"Boot0002", c.option);
    Put(u"Boot00b0", c.option);
    PutBootOrder({2, 1, 0xB0});
    TakeWrites();
    RunOptionSteps();
    EXPECT_EQ(TakeWrites(),
              (Writes{"deleted Boot0002", "deleted Boot00b0", "unchanged Boot0001", "changed BootOrder"}));
    EXPECT_EQ(BootOrder(), (std::vector<UINT16>{1}));
    FreeOptionList();
  }
}

// An option stored under lower-case digits is read for the number BootOrder names and written
// back under the upper-case name; the lower-case variable stays as it was. A number listed
// twice is read once, and one whose variable exists under neither name leaves BootOrder
// without anything being created.
TEST_F(LoadOptionStepTest, ReadsLowerCaseNamesOnceAndDropsMissingOptions) {
  Put(u"Boot000a", kPxe);
  Put(u"Boot0003", kShim);
  PutBootOrder({0x000A, 3, 7, 0x000A, 3});
  TakeWrites();
  RunStep(44);
  RunStep(46);
  EXPECT_EQ(gLoadOptions.BootOptions.Count, 2u);
  RunStep(69);
  EXPECT_EQ(TakeWrites(), (Writes{"created Boot000A", "unchanged Boot0003", "changed BootOrder"}));
  EXPECT_EQ(Get(u"Boot000A"), kPxe);
  EXPECT_EQ(Get(u"Boot000a"), kPxe);
  EXPECT_EQ(Get(u"Boot0007"), std::nullopt);
  EXPECT_EQ(BootOrder(), (std::vector<UINT16>{0x000A, 3}));
}

// The first boot mends what it finds; the next one, on the machine the first left, rewrites
// every option with the bytes it already holds.
TEST_F(LoadOptionStepTest, ASecondBootOfTheSameMachineWritesTheSameBytes) {
  Put(u"Boot000a", kPxe);
  Put(u"Boot0003", kShim);
  Put(u"Boot0004", HddGroup());
  Put(u"Boot0005", LoadOption(1, u"bad", UsbPath(1), {}, 3));
  Put(u"Boot0006", LoadOption(0x9, u"hidden", Concat({HiddenMarkerPath(), UsbPath(6)})));
  PutBootOrder({5, 0x000A, 4, 3, 3, 9, 6});
  RunOptionSteps();
  const Order afterFirst = BootOrder();
  const std::optional<Bytes> unwrapped = Get(u"Boot0006");
  EXPECT_EQ(unwrapped, LoadOption(0x1, u"hidden", UsbPath(6)));
  FreeOptionList();
  TakeWrites();

  RunOptionSteps();
  EXPECT_EQ(TakeWrites(), (Writes{"unchanged Boot000A", "unchanged Boot0004", "unchanged Boot0003",
                                  "unchanged Boot0006", "unchanged BootOrder"}));
  EXPECT_EQ(BootOrder(), afterFirst);
  EXPECT_EQ(afterFirst, (std::vector<UINT16>{0x000A, 4, 3, 6}));
}

// A Boot#### that exists but cannot be read (a device error, no pool) is not a missing one:
// its number keeps its place in BootOrder and the variable is neither deleted nor rewritten.
TEST_F(LoadOptionStepTest, KeepsAnOptionThatCouldNotBeReadInBootOrder) {
  Put(u"Boot0001", kShim);
  Put(u"Boot0002", kUsb);
  Put(u"Boot0003", kPxe);
  Put(u"Boot000C", kPxe);
  Put(u"Boot000D", kPxe);
  Put(u"Boot000d", kShim);
  PutBootOrder({1, 2, 3, 0xC, 0xD});
  FailReads(u"Boot0002", EFI_DEVICE_ERROR);
  FailReads(u"Boot000D", EFI_DEVICE_ERROR);      // exists: its lower-case namesake is not read instead
  FailReads(u"Boot000C", EFI_NOT_FOUND);         // the upper-case name missing...
  FailReads(u"Boot000c", EFI_OUT_OF_RESOURCES);  // ...and the lower-case one unreadable
  TakeWrites();
  RunOptionSteps();
  EXPECT_EQ(TakeWrites(), (Writes{"unchanged Boot0001", "unchanged Boot0003", "unchanged BootOrder"}));
  EXPECT_EQ(BootOrder(), (std::vector<UINT16>{1, 2, 3, 0xC, 0xD}));
  EXPECT_EQ(Get(u"Boot0002"), kUsb);
  EXPECT_EQ(Get(u"Boot000D"), kPxe);
}

// A BootOrder that exists but cannot be read is not replaced by what the boot found without it.
TEST_F(LoadOptionStepTest, LeavesAnUnreadableBootOrderAsItIs) {
  Put(u"Boot0001", kShim);
  PutBootOrder({1});
  FailReads(u"BootOrder", EFI_DEVICE_ERROR);
  TakeWrites();
  RunOptionSteps();
  EXPECT_EQ(TakeWrites(), Writes{});
  EXPECT_EQ(BootOrder(), (std::vector<UINT16>{1}));
}

TEST_F(LoadOptionStepTest, AnEmptyListDeletesBootOrder) {
  Put(u"Boot0001", LoadOption(1, u"bad", UsbPath(1), {}, 3));
  PutBootOrder({1});
  TakeWrites();
  RunOptionSteps();
  EXPECT_EQ(TakeWrites(), (Writes{"deleted Boot0001", "deleted BootOrder"}));
  EXPECT_EQ(BootOrder(), std::nullopt);
}

// Writes that fail: a number whose old variable is still there stays in BootOrder; when no
// option could be written at all, BootOrder is not written empty (that would delete it).
TEST_F(LoadOptionStepTest, KeepsNumbersWhoseRewriteFailedAndNeverEmptiesBootOrderOnFailures) {
  Put(u"Boot0001", kShim);
  Put(u"Boot0002", kUsb);
  PutBootOrder({1, 2});
  FailWrites(u"Boot0002", EFI_OUT_OF_RESOURCES);
  TakeWrites();
  RunOptionSteps();
  EXPECT_EQ(TakeWrites(), (Writes{"unchanged Boot0001", "unchanged BootOrder"}));
  EXPECT_EQ(BootOrder(), (std::vector<UINT16>{1, 2}));
  FreeOptionList();

  // New options with numbers but no variables yet, every write refused.
  PutBootOrder({8, 9});
  FailWrites(u"Boot0008", EFI_OUT_OF_RESOURCES);
  FailWrites(u"Boot0009", EFI_WRITE_PROTECTED);
  RunStep(44);
  for (UINT16 number : {8, 9}) {
    BootOptionNode *node = AppendOptionNode(&gLoadOptions.BootOptions);
    const Bytes path = UsbPath(static_cast<UINT8>(number));
    node->FilePathList =
        static_cast<EFI_DEVICE_PATH_PROTOCOL *>(PoolAllocCopy(EfiBootServicesData, path.size(), path.data()));
    node->FilePathListSize = path.size();
    node->OptionNumber = number;
    node->OrderKey = number;
  }
  TakeWrites();
  RunStep(69);
  EXPECT_EQ(TakeWrites(), Writes{});
  EXPECT_EQ(BootOrder(), (std::vector<UINT16>{8, 9}));
}

// A path list longer than FilePathListLength can hold is never written cut: the option keeps
// its old variable and its place in BootOrder.
TEST_F(LoadOptionStepTest, APathListTooLongForItsLengthFieldIsNotWritten) {
  Put(u"Boot0001", kShim);
  PutBootOrder({1});
  RunStep(44);
  RunStep(46);
  BootOptionNode *node = gLoadOptions.BootOptions.Head;
  ASSERT_NE(node, nullptr);
  // The option's path repeated until the list passes 0xFFFF bytes.
  Bytes list;
  const Bytes one = View(*node).pathList;
  while (list.size() <= 0xFFFF) list.insert(list.end(), one.begin(), one.end());
  PoolFree(node->FilePathList);
  node->FilePathList =
      static_cast<EFI_DEVICE_PATH_PROTOCOL *>(PoolAllocCopy(EfiBootServicesData, list.size(), list.data()));
  node->FilePathListSize = list.size();
  TakeWrites();
  platform.Variables().ClearJournal();
  RunStep(69);
  EXPECT_TRUE(platform.Variables().Refused().empty());  // not even tried
  EXPECT_EQ(TakeWrites(), (Writes{"unchanged BootOrder"}));
  EXPECT_EQ(Get(u"Boot0001"), kShim);
}

// Step 61 deletes a plain option whose device is gone with its variable, but a group member
// loses its node only: its variable is the group's. The header left without members is
// deleted at step 66 together with its Boot####.
TEST_F(LoadOptionStepTest, UnmatchedMembersLeaveTheGroupVariableToStep66) {
  Put(u"Boot0004", HddGroup());
  Put(u"Boot0003", kShim);
  PutBootOrder({4, 3});
  RunStep(44);
  RunStep(46);
  TakeWrites();
  // Nothing is unmatched before options were matched to devices.
  RunStep(61);
  EXPECT_EQ(TakeWrites(), Writes{});
  EXPECT_EQ(gLoadOptions.BootOptions.Count, 4u);

  gLoadOptions.OptionsMatchedToDevices = TRUE;  // as device matching leaves it, with no device found
  RunStep(61);
  EXPECT_EQ(TakeWrites(), (Writes{"deleted Boot0003"}));
  ASSERT_EQ(gLoadOptions.BootOptions.Count, 1u);
  EXPECT_TRUE(gLoadOptions.BootOptions.Head->IsGroupHeader);
  EXPECT_TRUE(Get(u"Boot0004").has_value());

  RunStep(66);
  EXPECT_EQ(TakeWrites(), (Writes{"deleted Boot0004"}));
  EXPECT_EQ(gLoadOptions.BootOptions.Count, 0u);
}

// A group whose members are all present keeps its header through step 66 and is written back
// unchanged; headers for new legacy groups are made from the members' BBS entries.
TEST_F(LoadOptionStepTest, Step66KeepsFullGroupsAndMakesHeadersForNewOnes) {
  Put(u"Boot0004", HddGroup());
  PutBootOrder({4});
  RunStep(44);
  RunStep(46);
  UINT8 cdromEntry[24] = {};
  cdromEntry[20] = 3;
  for (BootOptionNode *n = gLoadOptions.BootOptions.Head; n != nullptr; n = n->Next) {
    n->GroupTag = 0x10002;
    n->DeviceHandle = n;
  }
  BootOptionNode *cdrom = AppendOptionNode(&gLoadOptions.BootOptions);
  const Bytes path = BbsPath(3, "CD");
  cdrom->FilePathList =
      static_cast<EFI_DEVICE_PATH_PROTOCOL *>(PoolAllocCopy(EfiBootServicesData, path.size(), path.data()));
  cdrom->FilePathListSize = path.size();
  cdrom->OptionNumber = 5;
  cdrom->OrderKey = 1024;
  cdrom->GroupTag = 0x20003;
  cdrom->BbsEntry = cdromEntry;
  TakeWrites();
  gLoadOptions.OptionsMatchedToDevices = TRUE;
  RunStep(61);
  RunStep(66);
  RunStep(69);
  EXPECT_EQ(TakeWrites(), (Writes{"unchanged Boot0004", "created Boot0005", "changed BootOrder"}));
  // The new header stands for the CD-ROM option, which becomes its member. It is described as
  // any option is; this machine has no HII database for the device type's name, so the text is
  // the fallback.
  EXPECT_EQ(Get(u"Boot0005"), LoadOption(1, u"Unknown Device", BbsPath(3),
                                         Concat({GroupPrefix(), MemberRecord(MemberOption(1, u"", path))})));
  EXPECT_EQ(BootOrder(), (std::vector<UINT16>{4, 5}));
}

}  // namespace
