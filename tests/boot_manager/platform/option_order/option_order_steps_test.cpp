// The option-order steps on a machine: what the variables become and what was written. Device
// matching is stood in for by the test (it sets a node's DeviceHandle and marks the options as
// matched), as the device steps would before step 58.
#include "boot_manager/platform/option_order/option_order_steps.h"

#include "boot_manager/core/load_options/load_option_state.h"
#include "boot_manager/platform/option_order/new_option_paths.h"
#include "boot_manager/platform/option_order/setup_item_sync.h"
#include "firmware_support/memory.h"
#include "firmware_support/pool.h"
#include "platform_sim/variables/variable_store.h"
#include "tests/boot_manager/core/load_options/load_option_step_fixture.h"
#include "tests/boot_manager/platform/option_order/option_list_builder.h"

namespace {

using namespace load_option_test;
using option_order_test::CdRomPath;
using option_order_test::UsbCdRomPath;
using option_order_test::WindowsToGoPath;
using Writes = std::vector<std::string>;
using Order = std::optional<std::vector<UINT16>>;

const EFI_GUID kSetupGuid =
    FW_GUID(0xEC87D643, 0xEBA4, 0x4BB5, 0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9);
const EFI_GUID kSetupItemGuid =
    FW_GUID(0xD763220A, 0x8214, 0x4F10, 0x86, 0x58, 0xDE, 0x40, 0xEF, 0x17, 0x69, 0xE1);
// A protocol GUID, unlike its neighbours, which are the namespaces of variables: installing it on
// a handle sets off the second copy of the setup item.
const EFI_GUID kSetupItemProvider =
    FW_GUID(0xBC5B5AAF, 0x5AA6, 0x4CE6, 0x9B, 0xC8, 0x80, 0x7E, 0x38, 0x16, 0x08, 0x0D);
const EFI_GUID kNewOptionPolicyGuid =
    FW_GUID(0x69ECC1BE, 0xA981, 0x446D, 0x8E, 0xB6, 0xAF, 0x0E, 0x53, 0xD0, 0x6C, 0xE8);
const EFI_GUID kDefaultBootOrderGuid =
    FW_GUID(0x45CF35F6, 0x0D6E, 0x4D04, 0x85, 0x6A, 0x03, 0x70, 0xA5, 0xB1, 0x6F, 0x53);

const Bytes kWindows =
    LoadOption(1, u"Windows Boot Manager", HardDiskFilePath(1, u"\\EFI\\Microsoft\\Boot\\bootmgfw.efi"),
               {'W', 0, 'I', 0, 'N', 0, 'D', 0, 'O', 0, 'W', 0, 'S', 0});
const Bytes kDebian = LoadOption(1, u"debian", HardDiskFilePath(2, u"\\EFI\\debian\\shimx64.efi"));
const Bytes kWindowsToGo = LoadOption(1, u"USB Entry for Windows To Go", WindowsToGoPath());
// The firmware prefix before the two data bytes marks this as an option of the firmware, which is
// why step 59 would rename it.
const Bytes kUsbStick =
    LoadOption(1, u"UEFI: USB stick", UsbPath(2), Concat({FirmwarePrefix(), {0x11, 0x22}}));

// One variable that is read into three nodes with the same number, the group itself and its two
// members. Lists of nodes show the number three times, the boot orders once.
Bytes HddGroup() {
  return LoadOption(1, u"Hard Drive", BbsPath(2),
                    Concat({GroupPrefix(), MemberRecord(MemberOption(1, u"SATA0: disk", BbsPath(2, "SATA0"))),
                            MemberRecord(MemberOption(1, u"SATA1: disk", BbsPath(2, "SATA1")))}));
}

// Writes four upper-case hex digits from the highest down, so 0xC gives Boot000C. A name with
// lower-case digits has to be spelled out by the test.
std::u16string BootName(UINT16 number) {
  static const char digits[] = "0123456789ABCDEF";
  std::u16string name = u"Boot";
  for (int shift = 12; shift >= 0; shift -= 4) name += static_cast<char16_t>(digits[(number >> shift) & 0xF]);
  return name;
}

class OptionOrderStepTest : public LoadOptionStepTest {
 protected:
  // The steps keep their state in globals, so anything left here would reach the next test. The
  // count is checked before the list is freed, and since EXPECT doesn't return, the freeing
  // happens even after a failure.
  void TearDown() override {
    EXPECT_EQ(gLoadOptions.SetAsideOptions.Count, 0u) << "options still set aside";
    FreeBootOptionList(&gLoadOptions.SetAsideOptions);
    ForgetNewOptions(&gNewOptionPaths);
    LoadOptionStepTest::TearDown();
  }

  void PutBoot(UINT16 number, const Bytes &option) { Put(BootName(number), option); }

  // Reads the nodes and not the variables, so it can show the list between two steps, before
  // anything is written back.
  std::vector<UINT16> ListNumbers() {
    std::vector<UINT16> out;
    for (const BootOptionNode *n = gLoadOptions.BootOptions.Head; n != nullptr; n = n->Next)
      out.push_back(n->OptionNumber);
    return out;
  }

  // What device matching would leave: every option but those numbered in `absent` found its
  // device.
  void MatchDevicesExcept(std::initializer_list<UINT16> absent) {
    // A non-null handle is all that is needed here, so the driver's own image handle serves for
    // every device. Options a test creates must be in the list before this call, or they count as
    // absent.
    for (BootOptionNode *n = gLoadOptions.BootOptions.Head; n != nullptr; n = n->Next)
      if (std::find(absent.begin(), absent.end(), n->OptionNumber) == absent.end())
        n->DeviceHandle = driverImage;
    // Says that matching has run, not that it found every device, and so is set whatever absent
    // holds.
    gLoadOptions.OptionsMatchedToDevices = TRUE;
  }

  // An option a policy created this boot, as the OS-loader step adds one.
  BootOptionNode *AddCreatedOption(const std::u16string &description, const Bytes &path) {
    // No number is given, so the node enters the list unnumbered and the numbering step has to
    // deal with it.
    BootOptionNode *node = builder.Add(&gLoadOptions.BootOptions, {.description = description, .path = path});
    node->IsFirmwareOption = TRUE;
    // The pointer must be the node's own, because the placement finds new options by the address
    // of their path.
    EXPECT_EQ(RememberNewOption(&gNewOptionPaths, node->FilePathList), EFI_SUCCESS);
    return node;
  }

  // Gives a copy of the data, or nullopt if there is no such variable, in which case attributes is
  // left untouched.
  std::optional<Bytes> GetOf(const std::u16string &name, const EFI_GUID &guid, UINT32 *attributes = nullptr) {
    const sim::Variable *v = platform.Variables().Find(name, guid);
    if (v == nullptr) return std::nullopt;
    if (attributes != nullptr) *attributes = v->attributes;
    return v->data;
  }

  // Setting a variable to empty data deletes it. The variable's present attributes are passed
  // because a variable can't be set with others than it has; a missing variable is no error.
  void Delete(const std::u16string &name, const EFI_GUID &guid) {
    if (const sim::Variable *v = platform.Variables().Find(name, guid))
      ASSERT_EQ(platform.Variables().Set(name, guid, v->attributes, {}), EFI_SUCCESS);
  }

  option_order_test::OptionListBuilder builder;
};

// --- Setup item ----------------------------------------------------------------------------------

Bytes SetupItem(size_t size, UINT8 item) {
  // The filler differs from the items used, so an item read from the wrong offset is noticed. The
  // item is at offset 19, which takes at least 20 bytes; with a size of 19 there is none to write.
  Bytes b(size, 0xA5);
  if (size > 19) b[19] = item;
  return b;
}

Bytes WithSetupValue(Bytes setup, UINT32 value) {
  // Writes the value little-endian into bytes 3228 to 3231, so setup needs at least 3232 bytes. It
  // is passed by value, which leaves the caller's copy as it was.
  for (int i = 0; i < 4; ++i) setup[3228 + i] = static_cast<UINT8>(value >> (8 * i));
  return setup;
}

struct SetupCase {
  const char *name;
  std::optional<Bytes> item;
  std::optional<Bytes> setup;
  UINT32 setupAttributes;
  std::optional<Bytes> expected;  // nullopt: "Setup" is not written
};

TEST_F(OptionOrderStepTest, CopiesTheSetupItemIntoSetup) {
  const Bytes setup(3248, 0x3C);
  const Bytes large(4000, 0x3C);
  // The single item byte is widened without its sign, 0xFE giving FE 00 00 00, and the filler 0x3C
  // shows whether the upper three bytes are really cleared. The lengths are tried on both sides of
  // the limit, 19 and 20 for the item variable, 3231 and 3232 for "Setup".
  const SetupCase cases[] = {
      {"the item becomes a UINT32", SetupItem(234, 5), setup, 7, WithSetupValue(setup, 5)},
      {"attributes as read", SetupItem(234, 0xFE), setup, 3, WithSetupValue(setup, 0xFE)},
      {"a larger Setup keeps its size", SetupItem(234, 1), large, 7, WithSetupValue(large, 1)},
      {"a larger item variable", SetupItem(300, 2), setup, 7, WithSetupValue(setup, 2)},
      {"item variable just long enough", SetupItem(20, 6), setup, 7, WithSetupValue(setup, 6)},
      {"item variable too short", SetupItem(19, 6), setup, 7, std::nullopt},
      {"Setup too short for the value", SetupItem(234, 6), Bytes(3231, 0), 7, std::nullopt},
      {"Setup just long enough", SetupItem(234, 6), Bytes(3232, 0), 7, WithSetupValue(Bytes(3232, 0), 6)},
      {"no item variable", std::nullopt, setup, 7, std::nullopt},
      {"no Setup", SetupItem(234, 5), std::nullopt, 7, std::nullopt},
  };
  for (const SetupCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Both variables go first: the missing-variable cases need them gone, and "Setup" is made with
    // attributes that differ from case to case.
    Delete(u"TevoSetupItemVariable", kSetupItemGuid);
    Delete(u"Setup", kSetupGuid);
    if (c.item) ASSERT_EQ(SetVariable(u"TevoSetupItemVariable", kSetupItemGuid, 3, *c.item), EFI_SUCCESS);
    if (c.setup) ASSERT_EQ(SetVariable(u"Setup", kSetupGuid, c.setupAttributes, *c.setup), EFI_SUCCESS);
    // Empties the log of the writes made while preparing the case, so that only those of
    // CopySetupItem are compared.
    TakeWrites();
    CopySetupItem();
    UINT32 attributes = 0;
    const std::optional<Bytes> after = GetOf(u"Setup", kSetupGuid, &attributes);
    if (c.expected) {
      // The whole variable is compared, which also proves that the bytes around the value and the
      // size are kept.
      EXPECT_EQ(after, c.expected);
      EXPECT_EQ(attributes, c.setupAttributes);
      EXPECT_EQ(TakeWrites(), Writes{"changed Setup"});
    } else {
      // When there was no "Setup", c.setup is empty too, so this also checks that none was
      // created.
      EXPECT_EQ(after, c.setup);
      EXPECT_EQ(TakeWrites(), Writes{});
    }
  }
}

// Variable services may be used up to TPL_CALLBACK only: the copy made when the provider is
// installed must run there.
EFI_TPL gTplOfItemRead = 0;
// GetVariable has no context argument, so the replacement finds the service it wraps, and the boot
// services, through globals.
decltype(EFI_RUNTIME_SERVICES::GetVariable) gInnerGetVariable;
EFI_BOOT_SERVICES *gBs;

EFI_STATUS EFIAPI RecordingGetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes,
                                       UINTN *Size, void *Data) {
  if (std::u16string(Name) == u"TevoSetupItemVariable") {
    // UEFI has no call to ask for the current TPL, but RaiseTPL returns the one it leaves. Raising
    // to the highest level is allowed from any other, and the old level is restored before the
    // real read.
    gTplOfItemRead = gBs->RaiseTPL(TPL_HIGH_LEVEL);
    gBs->RestoreTPL(gTplOfItemRead);
  }
  return gInnerGetVariable(Name, Guid, Attributes, Size, Data);
}

TEST_F(OptionOrderStepTest, CopiesAgainWhenTheProviderIsInstalled) {
  ASSERT_EQ(SetVariable(u"TevoSetupItemVariable", kSetupItemGuid, 3, SetupItem(234, 5)), EFI_SUCCESS);
  const Bytes setup(3248, 0);
  ASSERT_EQ(SetVariable(u"Setup", kSetupGuid, 7, setup), EFI_SUCCESS);
  // The first copy is made in this step, which must also arrange to be told when the provider
  // appears.
  RunStep(1);
  EXPECT_EQ(GetOf(u"Setup", kSetupGuid), WithSetupValue(setup, 5));

  // The provider changes the item, then installs itself.
  ASSERT_EQ(SetVariable(u"TevoSetupItemVariable", kSetupItemGuid, 3, SetupItem(234, 9)), EFI_SUCCESS);
  gBs = bs;
  gInnerGetVariable = rt->GetVariable;
  // Put in place only after step 1, so the TPL recorded is that of the copy made on installing.
  rt->GetVariable = RecordingGetVariable;
  // No UEFI task priority level is 0, so the value stays recognisable if the item is never read.
  gTplOfItemRead = 0;
  InstallOnNewHandle(kSetupItemProvider, nullptr);
  rt->GetVariable = gInnerGetVariable;
  EXPECT_EQ(GetOf(u"Setup", kSetupGuid), WithSetupValue(setup, 9));
  EXPECT_EQ(gTplOfItemRead, TPL_CALLBACK);
}

// --- Windows To Go -------------------------------------------------------------------------------

TEST_F(OptionOrderStepTest, WindowsToGoKeepsItsPlaceWhileItsStickIsAway) {
  PutBoot(1, kWindows);
  PutBoot(3, kDebian);
  PutBoot(2, kWindowsToGo);
  PutBoot(4, kUsbStick);
  PutBootOrder({1, 3, 2, 4});
  // Without this boot the first pass of the loop would have "DefaultBootOrder" to create, and the
  // check for unchanged writes would fail.
  RunSteps(44, 58);  // a first boot writes "DefaultBootOrder"
  MatchDevicesExcept({});
  RunSteps(59, 69);
  FreeOptionList();
  // Taking the stick away and bringing it back shows that the boot without it left nothing behind
  // that changes the next one.
  for (bool stickPresent : {true, false, true}) {
    SCOPED_TRACE(stickPresent ? "stick present" : "stick removed");
    TakeWrites();
    RunSteps(44, 58);
    if (stickPresent)
      MatchDevicesExcept({});
    else
      MatchDevicesExcept({2});
    // Step 59 would rename the firmware's USB option after the device it was matched with,
    // which the stand-in handle is not.
    RunSteps(60, 61);
    // Looked at halfway: with the stick gone, node 2 has left the list by now, and the steps from
    // 62 on must put it back between 3 and 4.
    EXPECT_EQ(ListNumbers(),
              stickPresent ? (std::vector<UINT16>{1, 3, 2, 4}) : (std::vector<UINT16>{1, 3, 4}));
    RunSteps(62, 69);
    EXPECT_EQ(ListNumbers(), (std::vector<UINT16>{1, 3, 2, 4}));
    EXPECT_EQ(BootOrder(), (Order{{1, 3, 2, 4}}));
    EXPECT_EQ(Get(u"Boot0002"), kWindowsToGo);
    // rfind with position 0 finds the word only at the start, so each logged write must begin with
    // "unchanged".
    for (const std::string &w : TakeWrites()) EXPECT_EQ(w.rfind("unchanged", 0), 0u) << w;
    FreeOptionList();
  }
}

TEST_F(OptionOrderStepTest, AtMostTwoWindowsToGoOptionsAreKept) {
  PutBoot(1, kWindows);
  PutBoot(5, kWindowsToGo);
  PutBoot(6, LoadOption(1, u"USB Entry for Windows To Go Logo Test", WindowsToGoPath()));
  PutBoot(7, kWindowsToGo);
  PutBootOrder({5, 1, 6, 7});
  RunSteps(44, 58);
  // All three are absent, so they compete for the two places. In BootOrder 5 and 6 come first and
  // go back to where they stood; 7 is one too many, and its variable is deleted.
  MatchDevicesExcept({5, 6, 7});
  RunSteps(59, 69);
  EXPECT_EQ(BootOrder(), (Order{{5, 1, 6}}));
  EXPECT_EQ(Get(u"Boot0007"), std::nullopt);
  EXPECT_EQ(Get(u"Boot0006").has_value(), true);
}

TEST_F(OptionOrderStepTest, WindowsToGoNotRemovedIsNotDoubled) {
  // Every option found its device: nothing is removed, and the copy must not come back as a
  // second node of the same number.
  PutBoot(1, kWindows);
  PutBoot(2, kWindowsToGo);
  PutBootOrder({2, 1});
  RunSteps(44, 58);
  MatchDevicesExcept({});
  RunSteps(59, 69);
  EXPECT_EQ(BootOrder(), (Order{{2, 1}}));
}

TEST_F(OptionOrderStepTest, WindowsToGoNoLongerInBootOrderIsDeleted) {
  PutBoot(1, kWindows);
  PutBoot(2, kWindowsToGo);
  PutBootOrder({1, 2});
  RunSteps(44, 58);
  MatchDevicesExcept({2});
  // Stops while option 2 is set aside, so that the change of BootOrder falls between its removal
  // and its return. Its place is looked up in the variable as it is then, and an option not found
  // there isn't put back.
  RunSteps(59, 61);
  PutBootOrder({1});  // changed behind the boot manager's back
  RunSteps(62, 69);
  EXPECT_EQ(BootOrder(), (Order{{1}}));
  EXPECT_EQ(Get(u"Boot0002"), std::nullopt);
}

// --- Numbering -----------------------------------------------------------------------------------

TEST_F(OptionOrderStepTest, NewOptionsTakeNumbersNoOptionUses) {
  PutBoot(9, kWindows);
  PutBootOrder({9});
  // Options BootOrder does not list: one under each spelling of the digits.
  const Bytes orphanA = LoadOption(1, u"kept A", HardDiskFilePath(3, u"\\a.efi"));
  const Bytes orphanB = LoadOption(1, u"kept b", HardDiskFilePath(4, u"\\b.efi"));
  // Put by name, because BootName can't write the lower-case spelling. Variable names are
  // case-sensitive, so looking for Boot000B alone would miss Boot000b.
  Put(u"Boot000A", orphanA);
  Put(u"Boot000b", orphanB);
  TakeWrites();
  RunSteps(44, 57);
  AddCreatedOption(u"UEFI: USB stick", UsbPath(1));
  AddCreatedOption(u"UEFI: PXE IPv4", PxePath());
  MatchDevicesExcept({});
  RunSteps(58, 69);
  // The highest listed number is 9, so A and B would be next. Both belong to variables outside
  // BootOrder, and the new options get 0xC and 0xD.
  EXPECT_EQ(BootOrder(), (Order{{9, 0xC, 0xD}}));
  EXPECT_EQ(Get(u"Boot000A"), orphanA);
  EXPECT_EQ(Get(u"Boot000b"), orphanB);
}

TEST_F(OptionOrderStepTest, NumberingNeverReachesFFFFNorWrapsOntoBoot0000) {
  PutBoot(0xFFFE, kWindows);
  PutBoot(0x0000, kDebian);
  PutBootOrder({0xFFFE, 0x0000});
  RunSteps(44, 57);
  AddCreatedOption(u"UEFI: USB stick", UsbPath(1));
  MatchDevicesExcept({});
  RunSteps(58, 69);
  // The number after 0xFFFE would be 0xFFFF, which marks an unnumbered option. The search goes on
  // from below, finds 0 in use and takes 1.
  EXPECT_EQ(BootOrder(), (Order{{0xFFFE, 0x0000, 0x0001}}));
  EXPECT_EQ(Get(u"Boot0000"), kDebian);
  EXPECT_EQ(Get(u"BootFFFF"), std::nullopt);
}

// --- NewOptionPolicy -----------------------------------------------------------------------------

struct PolicyCase {
  const char *name;
  std::optional<Bytes> policy;
  std::vector<UINT16> bootOrder;
};

TEST_F(OptionOrderStepTest, NewOptionPolicyPlacesTheOptionsCreatedThisBoot) {
  // The new options are numbered 3 and 4 behind the old ones, so no policy, 0 and 2 all give the
  // same order here; EachNewOptionPolicyValue tells them apart by their keys. Values 1 and 3 both
  // bring them to the front, and a variable that isn't one byte long is ignored.
  const PolicyCase cases[] = {
      {"missing", std::nullopt, {1, 2, 3, 4}},  {"0: as numbered", Bytes{0}, {1, 2, 3, 4}},
      {"1: first", Bytes{1}, {3, 4, 1, 2}},     {"2: last", Bytes{2}, {1, 2, 3, 4}},
      {"3: from zero", Bytes{3}, {3, 4, 1, 2}}, {"two bytes: not the setting", Bytes{1, 0}, {1, 2, 3, 4}},
  };
  for (const PolicyCase &c : cases) {
    SCOPED_TRACE(c.name);
    Delete(u"NewOptionPolicy", kNewOptionPolicyGuid);
    Delete(u"BootOrder", EFI_GLOBAL_VARIABLE_GUID);
    // Removes what the last case created; otherwise 3 and 4 would be in use and the new options
    // would be numbered differently.
    for (UINT16 n : {3, 4}) Delete(BootName(n), EFI_GLOBAL_VARIABLE_GUID);
    if (c.policy) ASSERT_EQ(SetVariable(u"NewOptionPolicy", kNewOptionPolicyGuid, 7, *c.policy), EFI_SUCCESS);
    PutBoot(1, kWindows);
    PutBoot(2, kDebian);
    PutBootOrder({1, 2});
    RunSteps(44, 57);
    AddCreatedOption(u"Fedora", HardDiskFilePath(3, u"\\EFI\\fedora\\shimx64.efi"));
    AddCreatedOption(u"ubuntu", HardDiskFilePath(4, u"\\EFI\\ubuntu\\shimx64.efi"));
    MatchDevicesExcept({});
    RunSteps(58, 69);
    EXPECT_EQ(BootOrder(), c.bootOrder);
    // The list holds pointers into the nodes, so it must be empty before the options are freed, or
    // the next boot would start with stale addresses.
    EXPECT_EQ(gNewOptionPaths.Count, 0u);
    EXPECT_EQ(gNewOptionPaths.Paths, nullptr);
    FreeOptionList();
  }
}

// --- DefaultBootOrder ----------------------------------------------------------------------------

TEST_F(OptionOrderStepTest, DefaultBootOrderListsVisibleOptionsByKindThenHiddenOnes) {
  PutBoot(1, LoadOption(1, u"UEFI: PXE IPv4", PxePath()));
  PutBoot(2, HddGroup());
  PutBoot(3, LoadOption(LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN, u"debian", HardDiskFilePath(2, u"\\d.efi")));
  PutBoot(4, kWindows);
  PutBoot(5, LoadOption(1, u"P0: disk", BbsPath(3, "P0")));
  PutBoot(6, LoadOption(1, u"P1: disk", BbsPath(3, "P1")));
  PutBootOrder({1, 5, 2, 6, 3, 4});
  RunSteps(44, 57);
  MatchDevicesExcept({});
  // The two legacy CD-ROM options were matched to BBS entries in the other order.
  for (BootOptionNode *n = gLoadOptions.BootOptions.Head; n != nullptr; n = n->Next)
    if (n->OptionNumber == 5 || n->OptionNumber == 6) n->BbsIndex = static_cast<INT16>(11 - n->OptionNumber);
  // Option 5 now has BBS index 6 and option 6 has index 5, so within their shared tag 6 comes
  // before 5, the reverse of BootOrder.
  RunSteps(58, 69);
  UINT32 attributes = 0;
  // Hard drives (4), network (1), the legacy hard-disk group (2, three nodes, once), the CD-ROMs
  // by BBS index (6, 5); the hidden one last.
  EXPECT_EQ(GetOf(u"DefaultBootOrder", kDefaultBootOrderGuid, &attributes),
            (Bytes{4, 0, 1, 0, 2, 0, 6, 0, 5, 0, 3, 0}));
  // Non-volatile, with boot-service and runtime access.
  EXPECT_EQ(attributes, 7u);
}

TEST_F(OptionOrderStepTest, NoOptionsNoDefaultBootOrder) {
  // Left over from an earlier boot and naming option 1, which no longer exists; with nothing to
  // list, the variable has to be deleted and not kept or written empty.
  ASSERT_EQ(SetVariable(u"DefaultBootOrder", kDefaultBootOrderGuid, 7, {1, 0}), EFI_SUCCESS);
  RunSteps(44, 69);
  EXPECT_EQ(GetOf(u"DefaultBootOrder", kDefaultBootOrderGuid), std::nullopt);
}

// --- A boot after an unchanged boot --------------------------------------------------------------

TEST_F(OptionOrderStepTest, ABootAfterAnUnchangedBootChangesNothing) {
  PutBoot(0, kWindows);
  PutBoot(1, kDebian);
  PutBoot(2, HddGroup());
  PutBoot(3, kUsbStick);
  // Already active and hidden, 0x9, which the rule for known descriptions leaves alone; with 0x1
  // it could be changed on the way.
  PutBoot(4, LoadOption(0x9, u"UEFI: HTTP IPv4 Realtek PCIe GBE Family Controller", PxePath()));
  PutBootOrder({1, 0, 3, 2, 4});
  for (int boot = 1; boot <= 2; ++boot) {
    SCOPED_TRACE(testing::Message() << "boot " << boot);
    RunSteps(44, 57);
    MatchDevicesExcept({});
    RunSteps(58, 69);
    const Writes writes = TakeWrites();
    // The first boot still has "DefaultBootOrder" to create, so only the second is held to writing
    // nothing new.
    if (boot == 2)
      for (const std::string &w : writes) EXPECT_EQ(w.rfind("unchanged", 0), 0u) << w;
    EXPECT_EQ(BootOrder(), (Order{{1, 0, 3, 2, 4}}));
    FreeOptionList();
  }
}

// --- Network hiding at their steps ---------------------------------------------------------------

TEST_F(OptionOrderStepTest, HidesTheKnownHttpOptionOnceItsCardIsFound) {
  const Bytes realtek = LoadOption(1, u"UEFI: HTTP IPv4 Realtek PCIe GBE Family Controller", PxePath());
  const Bytes uri = LoadOption(1, u"UEFI: HTTP boot", option_order_test::HttpUriPath(false));
  PutBoot(1, realtek);
  PutBoot(2, uri);
  PutBootOrder({1, 2});
  RunSteps(44, 53);
  // Done before step 54 and not 58 as in the other tests: the rule for known descriptions passes
  // over an option whose device wasn't found, so the handles must be set before it runs.
  MatchDevicesExcept({});
  RunSteps(54, 69);
  // A load option starts with its 32-bit attributes, and a byte vector promises no alignment for
  // them. Only the hidden bit is left here, as active was cleared; the URI option below keeps
  // both.
  EXPECT_EQ(ReadUnaligned32(Get(u"Boot0001")->data()), LOAD_OPTION_HIDDEN);
  EXPECT_EQ(ReadUnaligned32(Get(u"Boot0002")->data()), LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN);
}

}  // namespace
