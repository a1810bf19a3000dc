// Steps 44 to 57 on a simulated laptop: stored options paired with the devices found, new
// options for new removable devices, the built-in shell option and Secure Boot, and what a
// second boot of an unchanged machine does.
#include "boot_manager/core/boot_devices/option_matching.h"

#include <gtest/gtest.h>

#include "boot_manager/core/boot_devices/boot_device_state.h"
#include "boot_manager/core/boot_devices/boot_device_steps.h"
#include "boot_manager/core/boot_devices/built_in_shell_path.h"
#include "boot_manager/core/boot_devices/name_path.h"
#include "boot_manager/core/load_options/load_option_state.h"
#include "firmware_support/uefi/protocols/simple_file_system.h"
#include "firmware_support/uefi/protocols/usb_io.h"
#include "platform_sim/devices/firmware_volume.h"
#include "tests/boot_manager/core/boot_devices/boot_device_fixture.h"
#include "tests/boot_manager/core/load_options/load_option_bytes.h"

namespace {

using load_option_test::Bytes;
using sim::DevicePathBuilder;
using sim::DevicePathBytes;

// Each test builds a machine from USB sticks, volumes or a shell firmware volume, stores Boot####
// variables where it needs them, and calls Boot() to run the steps over the global option and
// device lists. Options() then copies the option list into plain values, where a non-null device
// handle counts as paired. Variables survive from one Boot() to the next while the option list is
// built afresh, which is how a test plays a second boot. Devices and Secure Boot have to be set up
// before Boot(), because the steps look at the machine as they find it.
constexpr UINT32 kNvBsRt =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// The default serial of a stick and the one in the stored name paths; a case breaks the pairing by
// giving the stick another.
const std::u16string kSerial = u"4C530001230812118273";
const std::u16string kLoader = u"\\EFI\\BOOT\\BOOTX64.EFI";

// A volume that opens the files it holds (names compared without case) for reading.
class Volume {
 public:
  // The protocols live inside this object and point back to it, so a Volume must stay at one
  // address for as long as its protocol is installed.
  explicit Volume(std::vector<std::u16string> files) : files_(std::move(files)) {
    fs_.protocol.Revision = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION;
    fs_.protocol.OpenVolume = OpenVolume;
    fs_.owner = this;
    file_.protocol.Open = Open;
    file_.protocol.Close = Close;
    file_.owner = this;
  }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Protocol() { return &fs_.protocol; }

 private:
  // The protocol has to stay the first member: OpenVolume gets a pointer to it and casts that back
  // to Fs to find the owner.
  struct Fs {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL protocol;
    Volume *owner;
  };
  // Same layout rule as Fs, for the cast in Open.
  struct File {
    EFI_FILE_PROTOCOL protocol;
    Volume *owner;
  };
  // Folds ASCII letters and leaves other characters as they are: 'b' is 98, and 98 - 32 = 66 is
  // 'B'.
  static std::u16string Upper(std::u16string s) {
    for (auto &c : s) c = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
    return s;
  }
  // Every open hands out the same root object, which holds no per-open state.
  static EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root) {
    *Root = &reinterpret_cast<Fs *>(This)->owner->file_.protocol;
    return EFI_SUCCESS;
  }
  // Answers whether a file exists and no more: mode and attributes are ignored, and the "opened"
  // file is the object it was called on. Names are compared whole, so the leading backslash has to
  // be there.
  static EFI_STATUS EFIAPI Open(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **New, CHAR16 *Name, UINT64,
                                UINT64) {
    Volume *self = reinterpret_cast<File *>(This)->owner;
    for (const auto &f : self->files_) {
      if (Upper(f) == Upper(Name)) {
        *New = This;
        return EFI_SUCCESS;
      }
    }
    return EFI_NOT_FOUND;
  }
  // Open allocates nothing, so there is nothing to release.
  static EFI_STATUS EFIAPI Close(EFI_FILE_PROTOCOL *) { return EFI_SUCCESS; }
  std::vector<std::u16string> files_;
  Fs fs_{};
  // Value initialisation leaves Read and the other members null; code under test can call Open and
  // Close on a file and nothing else.
  File file_{};
};

class OptionMatchingTest : public BootDeviceTest {
 public:
  // Both lists are globals and outlive the fixture; left filled, they would leak one test's nodes
  // into the next.
  void TearDown() override {
    FreeBootOptionList(&gLoadOptions.BootOptions);
    FreeBootDeviceList(&gBootDevices.Devices);
    BootDeviceTest::TearDown();
  }

  // The firmware volume with the shell, seen at end of DXE.
  void AddShellVolume() {
    sim::FirmwareVolumeSpec spec;
    spec.name = FW_GUID(0x1B7C6A2E, 0x3D4F, 0x4A5B, 0x8C, 0x9D, 0x0E, 0x1F, 0x2A, 0x3B, 0x4C, 0x5D);
    fv = std::make_unique<sim::FirmwareVolume>(platform, spec);
    // The contents are filler, not a runnable image. The load file test expects exactly these 3000
    // bytes of 0xCC back.
    fv->AddSection(ShellFileGuid, sim::FvSection{EFI_SECTION_PE32, std::vector<UINT8>(3000, 0xCC)});
    ASSERT_EQ(fv->Publish(), EFI_SUCCESS);
  }

  // A USB stick at `port`: the disk (USB I/O, named by its driver) and partition 1 with a FAT
  // volume holding the removable-media loader.
  EFI_HANDLE UsbStick(UINT8 port, const std::u16string &serial = kSerial) {
    // The serial goes into the descriptors, from where the boot steps read it for the name path.
    sticks.push_back(std::make_unique<sim::UsbDevice>(
        platform, sim::UsbDevice::MassStorage(0x0781, 0x5581, u"SanDisk", u"Ultra", serial)));
    const DevicePathBytes disk = Extend(Pci(0x14, 0), DevicePathBuilder().Usb(port, 0).Build());
    EFI_HANDLE diskHandle = media.AddBlockDevice(disk, true);
    EXPECT_EQ(bs->InstallProtocolInterface(&diskHandle, &EFI_USB_IO_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                           sticks.back()->UsbIo()),
              EFI_SUCCESS);
    // One driver is made for the first stick and shared by later ones, so all sticks are called
    // "SanDisk Ultra" and differ by port and serial.
    if (usbDriver == nullptr) usbDriver = &AddNamedDriver();
    EXPECT_EQ(usbDriver->Manage(diskHandle, EFI_USB_IO_PROTOCOL_GUID, u"SanDisk Ultra"), EFI_SUCCESS);
    // The partition's handle is returned, not the disk's: boot options are built from the
    // partition's path.
    return AddVolume(Partition(disk, 1), true);
  }
  EFI_HANDLE AddVolume(const DevicePathBytes &path, bool removable,
                       std::vector<std::u16string> files = {kLoader}) {
    // Held by pointer so that a growing vector does not move a Volume whose protocol is already
    // installed.
    volumes.push_back(std::make_unique<Volume>(std::move(files)));
    EFI_HANDLE handle = media.AddPartition(path, removable);
    EXPECT_EQ(bs->InstallProtocolInterface(&handle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                                           EFI_NATIVE_INTERFACE, volumes.back()->Protocol()),
              EFI_SUCCESS);
    return handle;
  }

  // Writes one Boot#### variable and then BootOrder again with every number stored so far. A
  // number stored twice would be listed twice.
  void Store(UINT16 number, const Bytes &option) {
    wchar_t name[16];
    swprintf(name, 16, L"Boot%04X", number);
    // Copies character by character because wchar_t may be wider than 16 bits. "Boot" and four hex
    // digits make the 8 characters, as in "Boot0003".
    std::u16string n(name, name + 8);
    ASSERT_EQ(SetVariable(n, EFI_GLOBAL_VARIABLE_GUID, kNvBsRt, option), EFI_SUCCESS);
    order.push_back(number);
    Bytes bootOrder;
    // Low byte first: option 3 becomes 03 00.
    for (UINT16 o : order)
      bootOrder.insert(bootOrder.end(), {static_cast<UINT8>(o), static_cast<UINT8>(o >> 8)});
    ASSERT_EQ(SetVariable(u"BootOrder", EFI_GLOBAL_VARIABLE_GUID, kNvBsRt, bootOrder), EFI_SUCCESS);
  }
  void SecureBootOn() {
    // Without the non-volatile attribute, unlike the boot options.
    ASSERT_EQ(SetVariable(u"SecureBoot", EFI_GLOBAL_VARIABLE_GUID,
                          EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, {1}),
              EFI_SUCCESS);
  }

  // One boot's steps from the option list's reset to the Secure Boot rule, after end of DXE.
  void Boot() {
    FreeBootOptionList(&gLoadOptions.BootOptions);
    if (!endOfDxe) RunStep(13);  // once per machine, as in a boot
    endOfDxe = true;
    // The steps hand their results on through the two global lists. Step 55, for one, drops fixed
    // disks from the device list that earlier steps filled, so the order has to stay.
    for (UINTN step : {44, 46, 48, 49, 50, 52, 53, 55, 56, 57}) RunStep(step);
  }

  // A copy of one option node, still usable after Boot() has freed the list it came from.
  struct Option {
    std::string description;
    bool matched;
    Bytes paths;
    UINT16 number;
  };
  static std::vector<Option> Options() {
    std::vector<Option> out;
    for (const BootOptionNode *n = gLoadOptions.BootOptions.Head; n != nullptr; n = n->Next) {
      const auto *p = reinterpret_cast<const UINT8 *>(n->FilePathList);
      // A missing description becomes an empty string and a missing path list an empty byte range,
      // so neither is dereferenced.
      out.push_back({n->Description ? Utf8(n->Description) : "", n->DeviceHandle != nullptr,
                     Bytes(p, p + (p ? n->FilePathListSize : 0)), n->OptionNumber});
    }
    return out;
  }
  // The name node appended to a firmware option: the text in UTF-16 with its terminator. A
  // 20-character serial gives (20 + 1) * 2 = 42 bytes of data.
  static Bytes NamePath(const std::u16string &name) {
    std::vector<UINT8> data((name.size() + 1) * 2, 0);
    std::memcpy(data.data(), name.data(), name.size() * 2);
    return DevicePathBuilder().Vendor(HARDWARE_DEVICE_PATH, NameNodeGuid, data.data(), data.size()).Build();
  }
  // Lays two paths end to end, the way a load option's path list holds several.
  static Bytes Cat(const Bytes &a, const Bytes &b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
  }
  // Copies the path installed on the handle, so an expected value follows from the machine and is
  // not written out by hand.
  static Bytes PathOf(EFI_HANDLE handle) {
    UINTN size = 0;
    void *path = nullptr;
    gBS()->HandleProtocol(handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &path);
    return sim::CopyDevicePath(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(path));
    (void)size;
  }
  // The static helpers have no fixture to take `bs` from, so they go through the current platform.
  static EFI_BOOT_SERVICES *gBS() { return sim::Platform::Current().BootServices(); }

  std::unique_ptr<sim::FirmwareVolume> fv;
  std::vector<std::unique_ptr<sim::UsbDevice>> sticks;
  std::vector<std::unique_ptr<Volume>> volumes;
  // Null until the first stick is plugged in.
  sim::NamedDriver *usbDriver = nullptr;
  // The numbers in BootOrder, in the order they were stored.
  std::vector<UINT16> order;
  // Set once step 13 has run, so that a second Boot() on the same machine does not repeat it.
  bool endOfDxe = false;
};

TEST_F(OptionMatchingTest, ANewUsbStickGetsOneOptionWithItsPathAndSerial) {
  EFI_HANDLE stick = UsbStick(2);
  Boot();
  const auto options = Options();
  // The stick has a handle for its disk and one for its partition, yet it gets a single option.
  ASSERT_EQ(options.size(), 1u);
  EXPECT_EQ(options[0].description, "UEFI: SanDisk Ultra, Partition 1");
  EXPECT_EQ(options[0].paths, Cat(PathOf(stick), NamePath(kSerial)));
  EXPECT_TRUE(options[0].matched);
  // A new option carries 0xFFFF where a stored one has the number of its Boot#### variable, such
  // as the 3 in the next test.
  EXPECT_EQ(options[0].number, 0xFFFF);
  // No device is left in the list once the steps have run.
  EXPECT_EQ(gBootDevices.Devices.Count, 0u);
}

TEST_F(OptionMatchingTest, AStoredStickOptionIsPairedAgainAndNoSecondOneIsMade) {
  EFI_HANDLE stick = UsbStick(2);
  Store(3, load_option_test::LoadOption(1, u"UEFI: SanDisk Ultra, Partition 1",
                                        Cat(PathOf(stick), NamePath(kSerial)),
                                        load_option_test::FirmwarePrefix()));
  Boot();
  const auto options = Options();
  ASSERT_EQ(options.size(), 1u);
  EXPECT_TRUE(options[0].matched);
  // The number proves that this is the stored option and not a fresh one with the same text.
  EXPECT_EQ(options[0].number, 3);
}

// One machine with its stored options, and the whole option list expected after a boot.
struct PairingCase {
  const char *name;
  const char *what;
  // Builds the machine and stores its options.
  std::function<void(OptionMatchingTest &)> build;
  // In list order: stored options come first, new ones after them.
  std::vector<std::pair<std::string, bool>> options;  // description, matched
};

// GoogleTest finds this by name; without it a failing parameter would be printed as raw bytes.
void PrintTo(const PairingCase &c, std::ostream *os) {
  *os << c.name;
}

const PairingCase kPairingCases[] = {
    {"StickMovedToAnotherPort",
     "the stick moved to another port: its option is left unpaired and a new one is made",
     [](OptionMatchingTest &t) {
       // The path on port 2, where nothing is plugged in. The serial still fits the stick on port
       // 4, but the device path does not.
       const DevicePathBytes old =
           OptionMatchingTest::Partition(OptionMatchingTest::Extend(OptionMatchingTest::Pci(0x14, 0),
                                                                    DevicePathBuilder().Usb(2, 0).Build()),
                                         1);
       t.UsbStick(4);
       t.Store(1, load_option_test::LoadOption(
                      1, u"UEFI: SanDisk Ultra, Partition 1",
                      OptionMatchingTest::Cat(old, OptionMatchingTest::NamePath(kSerial)),
                      load_option_test::FirmwarePrefix()));
     },
     {{"UEFI: SanDisk Ultra, Partition 1", false}, {"UEFI: SanDisk Ultra, Partition 1", true}}},
    {"AnotherStickAtItsPlace",
     "another stick at the stick's place: the name path no longer matches",
     [](OptionMatchingTest &t) {
       // The reverse of the moved stick: the stored path fits the stick that is present, and the
       // stored serial belongs to one that is absent. Both options read the same because the
       // driver gives both sticks one name.
       EFI_HANDLE other = t.UsbStick(2, u"0000111122223333");
       t.Store(1, load_option_test::LoadOption(1, u"UEFI: SanDisk Ultra, Partition 1",
                                               OptionMatchingTest::Cat(OptionMatchingTest::PathOf(other),
                                                                       OptionMatchingTest::NamePath(kSerial)),
                                               load_option_test::FirmwarePrefix()));
     },
     {{"UEFI: SanDisk Ultra, Partition 1", false}, {"UEFI: SanDisk Ultra, Partition 1", true}}},
    {"ShortFormTakesTheFirstVolume",
     "a short-form file path takes the first volume with the loader; the second gets its own option",
     [](OptionMatchingTest &t) {
       // Both sticks hold the loader, so either could satisfy the path; the one added first is
       // taken.
       t.UsbStick(2);
       t.UsbStick(3, u"99990000");
       t.Store(1, load_option_test::LoadOption(1, u"removable loader",
                                               DevicePathBuilder().FilePath(kLoader).Build()));
     },
     {{"removable loader", true}, {"UEFI: SanDisk Ultra, Partition 1", true}}},
    {"UsbClassWildcard",
     "a USB class wildcard takes a USB device; a concrete vendor none",
     [](OptionMatchingTest &t) {
       t.UsbStick(2);
       // 0xFFFF for vendor and product and 0xFF for the three class fields mean "any".
       t.Store(1, load_option_test::LoadOption(
                      1, u"any USB", DevicePathBuilder().UsbClass(0xFFFF, 0xFFFF, 0xFF, 0xFF, 0xFF).Build()));
       // 0x0781 is the stick's own vendor id, and the option still stays unpaired. No third option
       // appears, since "any USB" has already taken the stick.
       t.Store(2,
               load_option_test::LoadOption(
                   1, u"one vendor", DevicePathBuilder().UsbClass(0x0781, 0xFFFF, 0xFF, 0xFF, 0xFF).Build()));
     },
     {{"any USB", true}, {"one vendor", false}}},
    {"FixedDiskVolumeGetsNone",
     "a fixed disk's volume without an option gets none",
     [](OptionMatchingTest &t) {
       // Same kind of volume as on a stick, loader included; being fixed is what keeps it from
       // getting an option.
       t.AddVolume(OptionMatchingTest::Partition(OptionMatchingTest::Pci(0x17, 0), 1), /*removable=*/false);
     },
     {}},
    {"UnnamedRemovableVolume",
     "a removable volume that nothing names is an unknown device",
     [](OptionMatchingTest &t) { t.AddVolume(OptionMatchingTest::Pci(0x1C, 4), /*removable=*/true); },
     {{"UEFI: Unknown Device", true}}},
};

class PairingTest : public OptionMatchingTest, public ::testing::WithParamInterface<PairingCase> {};

TEST_P(PairingTest, OptionsAfterMatchingAndCreation) {
  const PairingCase &c = GetParam();
  // The machine and its variables have to be complete before the boot reads them.
  c.build(*this);
  Boot();
  std::vector<std::pair<std::string, bool>> seen;
  for (const auto &o : Options()) seen.push_back({o.description, o.matched});
  // The whole list is compared, so a surplus option or a changed order fails as well.
  EXPECT_EQ(seen, c.options) << c.what;
}

// Each row runs as its own test with a new fixture, so no case sees another's devices or
// variables.
INSTANTIATE_TEST_SUITE_P(EdgeCases, PairingTest, ::testing::ValuesIn(kPairingCases));

TEST_F(OptionMatchingTest, TheShellGetsAnOptionPairedWithItsLoadFileAndKeepsIt) {
  // Comes before Boot(), because step 13 is where the volume is noticed.
  AddShellVolume();
  Boot();
  auto options = Options();
  ASSERT_EQ(options.size(), 1u);
  EXPECT_EQ(options[0].description, "UEFI: Built-in EFI Shell");
  EXPECT_TRUE(options[0].matched);
  // The path is a packed constant, compared byte for byte with what the option stores.
  const auto *shell = reinterpret_cast<const UINT8 *>(&kBuiltInShellPath);
  EXPECT_EQ(options[0].paths, Bytes(shell, shell + sizeof kBuiltInShellPath));

  // The next normal boot with that option stored: paired again, so step 61 keeps it.
  Store(7, load_option_test::LoadOption(1, u"UEFI: Built-in EFI Shell", options[0].paths,
                                        load_option_test::FirmwarePrefix()));
  // Frees the option made by the first boot, so what is found afterwards was read back from
  // Boot0007.
  Boot();
  RunStep(61);
  options = Options();
  ASSERT_EQ(options.size(), 1u);
  EXPECT_TRUE(options[0].matched);
  // 7 and not 0xFFFF: the stored option was paired, and no second one was made beside it.
  EXPECT_EQ(options[0].number, 7);
}

TEST_F(OptionMatchingTest, UnderSecureBootNoShellOptionIsMadeAndAStoredOneIsDeleted) {
  AddShellVolume();
  SecureBootOn();
  Boot();
  EXPECT_TRUE(Options().empty());

  // The same bytes the firmware would have stored with Secure Boot off, as if it had been turned
  // on later.
  const auto *shell = reinterpret_cast<const UINT8 *>(&kBuiltInShellPath);
  Store(7, load_option_test::LoadOption(1, u"UEFI: Built-in EFI Shell",
                                        Bytes(shell, shell + sizeof kBuiltInShellPath),
                                        load_option_test::FirmwarePrefix()));
  Boot();
  EXPECT_TRUE(Options().empty());
  UINT32 attributes = 0;
  std::vector<UINT8> value;
  // The variable itself has to be gone; dropping the option from the list alone would bring it
  // back at the next boot.
  EXPECT_EQ(GetVariable(u"Boot0007", EFI_GLOBAL_VARIABLE_GUID, &attributes, &value), EFI_NOT_FOUND);
}

TEST_F(OptionMatchingTest, UnderSecureBootStep52AddsNoShellOption) {
  AddShellVolume();
  SecureBootOn();
  RunStep(13);
  for (UINTN step : {44, 46}) RunStep(step);
  // Stopping here leaves out step 57, the Secure Boot rule, which could otherwise remove an option
  // added by this step and hide the mistake.
  RunStep(52);
  EXPECT_TRUE(Options().empty());
  // Step 13 was run directly above, so the flag has to be set by hand.
  endOfDxe = true;
}

TEST_F(OptionMatchingTest, OnlyTheFirstPathOfAnOptionTheOsWroteIsTested) {
  EFI_HANDLE stick = UsbStick(2);
  // The stick's volume holds the loader alone, so this second path finds no file.
  const Bytes elsewhere = DevicePathBuilder().FilePath(u"\\EFI\\nowhere.efi").Build();
  // The OS's option: the stick's path, then a path that leads nowhere; paired.
  Store(1, load_option_test::LoadOption(1, u"OS option", Cat(PathOf(stick), elsewhere)));
  // The firmware's own option with the same paths: every path must match; not paired.
  Store(2, load_option_test::LoadOption(1, u"firmware option", Cat(PathOf(stick), elsewhere),
                                        load_option_test::FirmwarePrefix()));
  Boot();
  const auto options = Options();
  // Two and not three: the stick is paired with the OS option and needs no new one.
  ASSERT_EQ(options.size(), 2u);
  EXPECT_EQ(options[0].description, "OS option");
  EXPECT_TRUE(options[0].matched);
  EXPECT_EQ(options[1].description, "firmware option");
  EXPECT_FALSE(options[1].matched);
}

TEST(MatchKindRule, LegacyDevicesPairOnlyWithLegacyOptions) {
  BBS_TABLE entry = {};
  // The handle is just a non-null number and the index -1 means no BBS entry; the rule has to
  // decide without following the handle.
  BootDeviceNode uefiDevice = {nullptr, nullptr, reinterpret_cast<EFI_HANDLE>(1), -1, nullptr};
  BootDeviceNode legacyDevice = {nullptr, nullptr, nullptr, 3, &entry};
  // A BBS node of 8 bytes: 4 of header, 2 for device type 2 (hard disk) and 2 of status flags,
  // with no description. The last 4 bytes end the path.
  UINT8 bbsPath[] = {BBS_DEVICE_PATH, BBS_BBS_DP, 8, 0, 2, 0, 0, 0, 0x7F, 0xFF, 4, 0};
  // An end node alone is enough for an option that is not a BBS one.
  UINT8 filePath[] = {0x7F, 0xFF, 4, 0};
  BootOptionNode legacy = {};
  legacy.FilePathList = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(bbsPath);
  legacy.FilePathListSize = sizeof bbsPath;
  BootOptionNode uefi = {};
  uefi.FilePathList = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(filePath);
  uefi.FilePathListSize = sizeof filePath;
  EXPECT_TRUE(MatchKind(&uefi, &uefiDevice));
  EXPECT_TRUE(MatchKind(&legacy, &uefiDevice));
  EXPECT_TRUE(MatchKind(&legacy, &legacyDevice));
  // The one refused pairing of the four. The rule works in one direction: a legacy option passes
  // with a UEFI device, as checked above.
  EXPECT_FALSE(MatchKind(&uefi, &legacyDevice));
}

TEST_F(OptionMatchingTest, TheShellLoadFileReportsTheShellsSizeAndLoadsIt) {
  AddShellVolume();
  Boot();
  EFI_LOAD_FILE_PROTOCOL *loadFile = nullptr;
  // Boot() leaves the handle in the global state. The null file path in the first calls stands for
  // the shell itself.
  ASSERT_EQ(bs->HandleProtocol(gBootDevices.ShellLoadFileHandle, &EFI_LOAD_FILE_PROTOCOL_GUID,
                               reinterpret_cast<void **>(&loadFile)),
            EFI_SUCCESS);
  UINTN size = 0;
  // A size of 0 with no buffer is a query: the call fails by design and puts the needed size into
  // `size`.
  EXPECT_EQ(loadFile->LoadFile(loadFile, nullptr, TRUE, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 3000u);
  std::vector<UINT8> image(size);
  EXPECT_EQ(loadFile->LoadFile(loadFile, nullptr, TRUE, &size, image.data()), EFI_SUCCESS);
  EXPECT_EQ(image, std::vector<UINT8>(3000, 0xCC));
  // A non-zero size promises a buffer, so a null one is an error here and no longer a query.
  size = 16;
  EXPECT_EQ(loadFile->LoadFile(loadFile, nullptr, TRUE, &size, nullptr), EFI_INVALID_PARAMETER);
  const DevicePathBytes other = DevicePathBuilder().FilePath(u"\\shell.efi").Build();
  // Back to 0, so that the refusal below comes from the path and not from the missing buffer.
  size = 0;
  EXPECT_EQ(loadFile->LoadFile(loadFile, sim::AsDevicePath(const_cast<DevicePathBytes &>(other)), TRUE, &size,
                               nullptr),
            EFI_INVALID_PARAMETER);
  // A proper firmware file path, but to a file the volume does not hold: "not found", where a path
  // of the wrong kind is an invalid parameter.
  const DevicePathBytes missing =
      DevicePathBuilder().FvFile(FW_GUID(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11)).Build();
  EXPECT_EQ(loadFile->LoadFile(loadFile, sim::AsDevicePath(const_cast<DevicePathBytes &>(missing)), TRUE,
                               &size, nullptr),
            EFI_NOT_FOUND);
}

}  // namespace
