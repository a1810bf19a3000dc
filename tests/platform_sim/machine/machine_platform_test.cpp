// The platform firmware a scenario's platform section builds, driven the way a boot manager
// drives it: connects and disconnects through boot services, the console splitter's variables and
// its ConIn, the boot engine's Run, DXE services Dispatch, the GCD map and the option variables.
#include "platform_sim/machine/machine_platform.h"

#include <gtest/gtest.h>

#include "firmware_support/uefi/protocols/block_io.h"
#include "firmware_support/uefi/protocols/boot_flow.h"
#include "firmware_support/uefi/protocols/image_load_policy.h"
#include "firmware_support/uefi/protocols/loaded_image.h"
#include "platform_sim/console/console_splitter.h"
#include "platform_sim/devices/firmware_volume.h"
#include "platform_sim/devices/pci.h"
#include "platform_sim/dxe/gcd_memory_map.h"
#include "platform_sim/machine/machine.h"
#include "platform_sim/platform.h"
#include "platform_sim/variables/variable_store.h"

namespace sim {
namespace {

// Builds small simulated machines from JSON text and checks what their firmware does when called
// through the UEFI tables. Build gives each test the same root bridge and three PCI functions,
// reached by index: 0 is igpu, 1 is xhci and 2 is lpc. The tests then connect controllers, run the
// boot engine or dispatch, and compare variables, handles and the records kept by Models() with
// byte-exact expectations. Only one platform may exist at a time, so a test drops its machine
// before building the next. Tests whose scenario names an EFI image skip when Build throws
// MachineError.
constexpr UINT32 kNvBsRt =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Both arguments are pasted into the JSON as they stand. The platform text must be a whole JSON
// value, while disks lands inside the devices array after lpc and so has to begin with a comma.
std::unique_ptr<Machine> Build(const std::string &platform, const std::string &disks = "") {
  // The order of the pci entries here fixes the indexes the tests pass to PciFunctionAt, so a new
  // function belongs after lpc.
  const Scenario scenario =
      ParseScenario(R"({"devices": [
    {"type": "root_bridge", "name": "PCI0"},
    {"type": "pci", "name": "igpu", "device": 2, "class": 3, "subclass": 0},
    {"type": "pci", "name": "xhci", "device": 20, "class": "0x0C", "subclass": 3},
    {"type": "pci", "name": "lpc", "device": 31, "class": 6, "subclass": 1})" +
                    disks + R"(], "protocols": {"step_progress": true}, "platform": )" + platform + "}");
  return std::make_unique<Machine>(
      ReadMachineInputs(scenario, {FW_DRIVER_DIR, false, FW_OUT_DIR, FW_SOURCE_DIR "/scenarios"}));
}

// Yields one ACPI node with UID 0 and an end node, ready to be appended to the bridge's path:
// 0x0303 gives PNP0303, the PS/2 keyboard, and 0x0604 gives PNP0604, the floppy controller.
DevicePathBytes Pnp(UINT32 product) {
  return DevicePathBuilder().Acpi(EISA_PNP_ID(product), 0).Build();
}

// Asks with a zero size first, so an existing variable answers EFI_BUFFER_TOO_SMALL and leaves its
// length in size. Any other status reads as absent, which lets tests use EXPECT_FALSE for a
// variable not yet written.
std::optional<std::vector<UINT8>> Read(Platform &platform, const char16_t *name) {
  UINTN size = 0;
  EFI_RUNTIME_SERVICES *rt = platform.RuntimeServicesTable();
  if (rt->GetVariable(name, &EFI_GLOBAL_VARIABLE_GUID, nullptr, &size, nullptr) != EFI_BUFFER_TOO_SMALL)
    return std::nullopt;
  std::vector<UINT8> data(size);
  rt->GetVariable(name, &EFI_GLOBAL_VARIABLE_GUID, nullptr, &size, data.data());
  return data;
}

// Instances joined with end-of-instance nodes.
DevicePathBytes MultiInstance(const std::vector<DevicePathBytes> &paths) {
  // An empty list gives no bytes at all, not even an end node.
  DevicePathBytes out;
  for (size_t i = 0; i < paths.size(); ++i) {
    // The four bytes dropped are the path's own end node. For two paths the first then closes with
    // 7F 01 04 00 (another instance follows) and the second with 7F FF 04 00 (end of the whole
    // path).
    out.insert(out.end(), paths[i].begin(), paths[i].end() - 4);
    const UINT8 end[4] = {END_DEVICE_PATH_TYPE, static_cast<UINT8>(i + 1 == paths.size() ? 0xFF : 0x01), 4,
                          0};
    out.insert(out.end(), end, end + 4);
  }
  return out;
}

// Finds the handle whose device path covers the longest leading part of path. The path comes by
// value because the lookup needs a mutable pointer, which it moves past the matched nodes. If
// nothing is left but the end node, the match is exact; otherwise the handle is an ancestor. When
// nothing matches, *exact keeps its old value, so callers set it beforehand.
EFI_HANDLE Locate(EFI_BOOT_SERVICES *bs, DevicePathBytes path, bool *exact) {
  EFI_DEVICE_PATH_PROTOCOL *at = AsDevicePath(path);
  EFI_HANDLE handle = nullptr;
  if (bs->LocateDevicePath(&EFI_DEVICE_PATH_PROTOCOL_GUID, &at, &handle) != EFI_SUCCESS) return nullptr;
  *exact = at->Type == END_DEVICE_PATH_TYPE;
  return handle;
}

TEST(MachinePlatform, ConsolesComeUpAsTheirDriversStartAndGoAwayOnDisconnect) {
  const auto machine = Build(R"({"displays": ["igpu"], "keyboards": [{"device": "xhci", "usb_port": 3}],
                                 "keys": ["hi", {"scan": 23}], "lpc": {"device": "lpc", "floppy": "controller"}})");
  Platform &platform = machine->Platform();
  EFI_BOOT_SERVICES *bs = platform.BootServices();
  const DevicePathBytes igpu = CopyDevicePath(machine->PciFunctionAt(0).DevicePath());
  const DevicePathBytes xhci = CopyDevicePath(machine->PciFunctionAt(1).DevicePath());
  const DevicePathBytes lpc = CopyDevicePath(machine->PciFunctionAt(2).DevicePath());
  // The display's child path is the igpu's path plus an _ADR node whose four data bytes are this
  // value.
  const UINT32 adr = 1;
  const DevicePathBytes display =
      DevicePathBuilder().Append(igpu).Node(ACPI_DEVICE_PATH, ACPI_ADR_DP, &adr, 4).Build();
  const DevicePathBytes ps2 = AppendDevicePath(lpc, Pnp(0x0303));
  const DevicePathBytes usb = DevicePathBuilder().Append(xhci).Usb(3, 0).Build();
  // Building the machine connects nothing, so no console device is listed yet.
  EXPECT_FALSE(Read(platform, u"ConOutDev"));

  ASSERT_EQ(bs->ConnectController(machine->PciFunctionAt(0).Handle(), nullptr, nullptr, TRUE), EFI_SUCCESS);
  EXPECT_EQ(Read(platform, u"ConOutDev"), display);
  EFI_SYSTEM_TABLE *st = platform.SystemTable();
  // Goes through the system table's ConOut, so finding the text on the splitter's screen shows
  // that the new display is wired to the console.
  st->ConOut->OutputString(st->ConOut, u"hello");
  EXPECT_NE(machine->Models().Splitter()->Screen().Transcript().find("hello"), std::string::npos);

  // A bus driver connected without recursion makes the ISA devices; the keyboard's own driver
  // starts only when its device is connected.
  ASSERT_EQ(bs->ConnectController(machine->PciFunctionAt(2).Handle(), nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(machine->Models().IsaDevicesCreated(),
            (std::vector<DevicePathBytes>{ps2, AppendDevicePath(lpc, Pnp(0x0604))}));
  // The keyboard device exists now, but ConInDev is written only once its driver starts.
  EXPECT_FALSE(Read(platform, u"ConInDev"));
  bool exact = false;
  EFI_HANDLE keyboard = Locate(bs, ps2, &exact);
  ASSERT_TRUE(exact);
  ASSERT_EQ(bs->ConnectController(keyboard, nullptr, nullptr, TRUE), EFI_SUCCESS);
  EXPECT_EQ(Read(platform, u"ConInDev"), ps2);
  ASSERT_EQ(bs->ConnectController(machine->PciFunctionAt(1).Handle(), nullptr, nullptr, TRUE), EFI_SUCCESS);
  // The USB keyboard is appended as a second instance, so the variable follows the order of
  // connection.
  EXPECT_EQ(Read(platform, u"ConInDev"), MultiInstance({ps2, usb}));

  // The scripted keys reach ConIn in order, then nothing is pressed.
  EFI_INPUT_KEY key{};
  std::vector<std::pair<UINT16, char16_t>> keys;
  while (st->ConIn->ReadKeyStroke(st->ConIn, &key) == EFI_SUCCESS)
    keys.push_back({key.ScanCode, key.UnicodeChar});
  // The string "hi" becomes two strokes with scan code 0, and {"scan": 23} one stroke with no
  // character.
  EXPECT_EQ(keys, (std::vector<std::pair<UINT16, char16_t>>{{0, u'h'}, {0, u'i'}, {23, 0}}));

  // Disconnecting the bridge stops the keyboard's driver, then the bus driver removes its devices.
  ASSERT_EQ(bs->DisconnectController(machine->PciFunctionAt(2).Handle(), nullptr, nullptr), EFI_SUCCESS);
  // With the PNP0303 child gone, the lookup stops at the bridge and leaves that node unmatched: a
  // valid handle, but exact is false.
  EXPECT_EQ(Locate(bs, ps2, &exact), machine->PciFunctionAt(2).Handle());
  EXPECT_FALSE(exact);
  void *interface = nullptr;
  EXPECT_EQ(bs->HandleProtocol(keyboard, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, &interface),
            EFI_INVALID_PARAMETER);
  platform.Misuse().Clear();  // the last call asked about a handle that is gone, on purpose
  // Connected again, the keyboard comes back.
  ASSERT_EQ(bs->ConnectController(machine->PciFunctionAt(2).Handle(), nullptr, nullptr, TRUE), EFI_SUCCESS);
  // Looked up afresh because the old handle died with the disconnect; the bus driver has made a
  // new device.
  keyboard = Locate(bs, ps2, &exact);
  ASSERT_TRUE(exact);
  EXPECT_EQ(bs->HandleProtocol(keyboard, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, &interface), EFI_SUCCESS);
  EXPECT_TRUE(platform.Misuse().Empty()) << platform.Misuse().Text();
}

TEST(MachinePlatform, FloppyControllerHasBlockIoOnlyWithADrive) {
  struct Case {
    const char *floppy;
    bool controller, block_io;
  };
  for (const Case c :
       {Case{"none", false, false}, Case{"controller", true, false}, Case{"drive", true, true}}) {
    SCOPED_TRACE(c.floppy);
    // The machine lives for one pass of the loop, so it is destroyed before the next case builds
    // its own.
    const auto machine = Build(std::string(R"({"lpc": {"device": "lpc", "floppy": ")") + c.floppy + "\"}}");
    EFI_BOOT_SERVICES *bs = machine->Platform().BootServices();
    // Without recursion only the bus driver's direct work is seen, so Block I/O has to come with
    // the device it makes.
    ASSERT_EQ(bs->ConnectController(machine->PciFunctionAt(2).Handle(), nullptr, nullptr, FALSE),
              EFI_SUCCESS);
    bool exact = false;
    EFI_HANDLE floppy = Locate(
        bs, AppendDevicePath(CopyDevicePath(machine->PciFunctionAt(2).DevicePath()), Pnp(0x0604)), &exact);
    EXPECT_EQ(exact, c.controller);
    void *interface = nullptr;
    // In the "none" case the lookup falls back to the bridge's handle, so this asks the bridge,
    // which has no Block I/O.
    EXPECT_EQ(bs->HandleProtocol(floppy, &EFI_BLOCK_IO_PROTOCOL_GUID, &interface) == EFI_SUCCESS, c.block_io);
    if (c.block_io) {
      auto *block = static_cast<EFI_BLOCK_IO_PROTOCOL *>(interface);
      EXPECT_TRUE(block->Media->RemovableMedia);
      EXPECT_FALSE(block->Media->MediaPresent);
      UINT8 sector[512];
      // An empty drive still publishes Block I/O. The current MediaId and a whole 512-byte sector
      // are passed, so the missing medium is what the status reports.
      EXPECT_EQ(block->ReadBlocks(block, block->Media->MediaId, 0, sizeof sector, sector), EFI_NO_MEDIA);
    }
  }
}

// A boot option's bytes: attributes, path length, description, path.
std::vector<UINT8> BootOption(UINT32 attributes, const DevicePathBytes &path) {
  // Integers are little-endian: a path of 0x0134 bytes stores 0x34, 0x01. Only the low attribute
  // byte is used, where 1 means active. The description is "X" in UTF-16 with its terminator, and
  // no optional data follows the path.
  std::vector<UINT8> out = {static_cast<UINT8>(attributes),       0,   0, 0, static_cast<UINT8>(path.size()),
                            static_cast<UINT8>(path.size() >> 8), 'X', 0, 0, 0};
  out.insert(out.end(), path.begin(), path.end());
  return out;
}

TEST(MachinePlatform, BootEngineBootsTheFirstBootOrderEntryThatStarts) {
  std::unique_ptr<Machine> machine;
  try {
    machine = Build(R"({"boot_engine": true})",
                    R"(, {"type": "disk", "name": "stick", "parent": "xhci", "bus": "usb",
        "port": 4, "partition": 1, "files": [{"path": "\\app.efi", "image": "LoadOptionsApp"}]})");
  } catch (const MachineError &e) {
    GTEST_SKIP() << e.what();  // the test application comes from the EFI build
  }
  Platform &platform = machine->Platform();
  const DevicePathBytes file = machine->Media()[0].files[0];
  // The short form UEFI allows: from the partition's node on.
  const size_t hd = CopyDevicePath(machine->PciFunctionAt(1).DevicePath()).size() - 4 +
                    DevicePathBuilder().Usb(4, 0).Build().size() - 4;
  // Here hd is 24: the ACPI root node takes 12 bytes, the PCI node 6 and the USB node 6, with the
  // 4-byte end node of each built path subtracted. The slice therefore starts at the hard drive
  // node.
  const DevicePathBytes short_form(file.begin() + static_cast<std::ptrdiff_t>(hd), file.end());
  // The scenario has no device 9, so this option is well formed but its file can't be found.
  const DevicePathBytes missing = DevicePathBuilder().PciRoot(0).Pci(9, 0).FilePath(u"\\none.efi").Build();
  EFI_RUNTIME_SERVICES *rt = platform.RuntimeServicesTable();
  // BootOrder holds 16-bit little-endian numbers: 3, 7, 4, 5, 6. Option 3 is inactive and 7 has no
  // variable, so neither counts as an attempt; 4 fails to load, 5 starts, and 6 stays untouched.
  // That leaves two attempts.
  const std::pair<const char16_t *, std::vector<UINT8>> options[] = {
      {u"Boot0003", BootOption(0, file)},  // inactive
      {u"Boot0004", BootOption(1, missing)},
      {u"Boot0005", BootOption(1, short_form)},
      {u"Boot0006", BootOption(1, file)},  // never reached
      {u"BootOrder", {3, 0, 7, 0, 4, 0, 5, 0, 6, 0}}};
  for (auto &[name, data] : options)
    ASSERT_EQ(rt->SetVariable(name, &EFI_GLOBAL_VARIABLE_GUID, kNvBsRt, data.size(),
                              const_cast<UINT8 *>(data.data())),
              EFI_SUCCESS);
  BootEngineProtocol *engine = nullptr;
  ASSERT_EQ(platform.BootServices()->LocateProtocol(&BootEngineProtocolGuid, nullptr,
                                                    reinterpret_cast<void **>(&engine)),
            EFI_SUCCESS);
  engine->Run();
  const auto &attempts = machine->Models().BootEngineAttempts();
  ASSERT_EQ(attempts.size(), 2u);
  EXPECT_EQ(attempts[0].option, 4);
  EXPECT_EQ(attempts[0].load_status, EFI_NOT_FOUND);
  EXPECT_EQ(attempts[1].option, 5);
  // The attempt records the full path to the file, although the option held the short form.
  EXPECT_EQ(attempts[1].path, file);
  EXPECT_EQ(attempts[1].load_status, EFI_SUCCESS);
  EXPECT_EQ(attempts[1].start_status, EFI_SUCCESS);
  EXPECT_EQ(machine->Models().BootEngineRuns(), 1);
}

// Global because DispatchAgain is a plain callback registered with a null context and has no other
// way to hand back its result.
EFI_STATUS gNestedDispatch = EFI_SUCCESS;
void EFIAPI DispatchAgain(EFI_EVENT, void *) {
  gNestedDispatch = Platform::Current().DxeServicesTable()->Dispatch();
}

TEST(MachinePlatform, DispatchFindsThePendingDriversOnce) {
  std::unique_ptr<Machine> machine;
  try {
    machine = Build(R"({"pending_drivers": ["LoadOptionsDriver"]})");
  } catch (const MachineError &e) {
    GTEST_SKIP() << e.what();
  }
  EFI_DXE_SERVICES *dxe = machine->Platform().DxeServicesTable();
  // A call while the dispatcher runs (here from the pending driver's image being loaded) is told so.
  EFI_BOOT_SERVICES *bs = machine->Platform().BootServices();
  EFI_EVENT event = nullptr;
  void *registration = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, DispatchAgain, nullptr, &event), EFI_SUCCESS);
  // Loading an image installs the loaded image protocol on its handle, which signals the event and
  // so runs DispatchAgain in the middle of the outer Dispatch.
  ASSERT_EQ(bs->RegisterProtocolNotify(&EFI_LOADED_IMAGE_PROTOCOL_GUID, event, &registration), EFI_SUCCESS);
  // Set to success again so that EFI_ALREADY_STARTED below can only come from the nested call.
  gNestedDispatch = EFI_SUCCESS;
  EXPECT_EQ(dxe->Dispatch(), EFI_SUCCESS);
  EXPECT_EQ(gNestedDispatch, EFI_ALREADY_STARTED);
  bs->CloseEvent(event);
  ASSERT_EQ(machine->Models().PendingDriverRuns().size(), 1u);
  EXPECT_EQ(machine->Models().PendingDriverRuns()[0].load_status, EFI_SUCCESS);
  EXPECT_EQ(machine->Models().PendingDriverRuns()[0].start_status, EFI_SUCCESS);
  const auto &images = machine->Platform().Images().Records();
  ASSERT_FALSE(images.empty());
  // The newest image record must be the pending driver, loaded from its file in the DXE volume.
  EXPECT_EQ(images.back().path, machine->DxeVolume().FilePath(PendingDriverFile(0)));
  EXPECT_EQ(images.back().subsystem, kSubsystemBootServiceDriver);
  EXPECT_EQ(dxe->Dispatch(), EFI_NOT_FOUND);  // nothing left to dispatch
  EXPECT_EQ(machine->Models().PendingDriverRuns().size(), 1u);

  machine.reset();  // one platform at a time
  const auto none = Build("{}");
  EXPECT_EQ(none->Platform().DxeServicesTable()->Dispatch(), EFI_NOT_FOUND);
}

TEST(MachinePlatform, ReservedRangesJoinTheGcdMapAsTagged) {
  auto machine = Build(R"({"reserved_memory": [
      {"base": "0xD0000000", "length": "0x2000", "capabilities": "0x8300000000000001"},
      {"base": "0xD0002000", "length": "0x1000", "capabilities": "0x0100000000000001"}]})");
  struct Case {
    UINT64 address, capabilities;
  };
  // The first address lies inside the range 0xD0000000 to 0xD0001FFF, the second is the first byte
  // of its neighbour. Adjacent reserved ranges with different capabilities must therefore stay
  // apart.
  for (const Case c : {Case{0xD0001000, 0x8300000000000001ULL}, Case{0xD0002000, 0x0100000000000001ULL}}) {
    EFI_GCD_MEMORY_SPACE_DESCRIPTOR d{};
    ASSERT_EQ(machine->Platform().Gcd().GetMemorySpaceDescriptor(c.address, &d), EFI_SUCCESS);
    EXPECT_EQ(d.GcdMemoryType, EfiGcdMemoryTypeReserved);
    EXPECT_EQ(d.Capabilities, c.capabilities);
  }
  // A range over memory the map has already is refused as the GCD refuses it.
  machine.reset();  // one platform at a time
  EXPECT_THROW(Build(R"({"reserved_memory": [{"base": "0x100000", "length": "0x1000", "capabilities": 0}]})"),
               MachineError);
}

TEST(MachinePlatform, OptionVariablesAreLoadOptionsNamingTheDisksFiles) {
  std::unique_ptr<Machine> machine;
  try {
    machine = Build(R"({
        "driver_options": [{"number": 10, "description": "Drv", "disk": "stick", "path": "\\drv.efi",
                            "attributes": ["active", "force_reconnect"], "optional_data": "A1B2"}],
        "driver_order": [10, 11],
        "sysprep_options": [{"number": 2, "disk": "stick", "path": "\\app.efi", "attributes": []},
                            {"number": 1, "disk": "stick", "path": "\\drv.efi"}]})",
                    R"(, {"type": "disk", "name": "stick", "parent": "xhci", "bus": "usb", "port": 4,
        "files": [{"path": "\\drv.efi", "image": "LoadOptionsDriver"}, {"path": "\\app.efi", "image": "LoadOptionsApp"}]})");
  } catch (const MachineError &e) {
    GTEST_SKIP() << e.what();
  }
  Platform &platform = machine->Platform();
  const DevicePathBytes drv = machine->Media()[0].files[0];
  // Attributes are active (1) plus force_reconnect (2), which makes 3. The high byte of the path
  // length is written as 0, so this expectation holds only while the path is shorter than 256
  // bytes.
  std::vector<UINT8> expected = {3, 0, 0, 0, static_cast<UINT8>(drv.size()), 0, 'D', 0, 'r', 0, 'v', 0, 0, 0};
  expected.insert(expected.end(), drv.begin(), drv.end());
  expected.insert(expected.end(), {0xA1, 0xB2});
  // Option numbers are written as four hex digits, so number 10 is Driver000A.
  EXPECT_EQ(Read(platform, u"Driver000A"), expected);
  // driver_order is stored as given, even though no option 11 is defined.
  EXPECT_EQ(Read(platform, u"DriverOrder"), (std::vector<UINT8>{10, 0, 11, 0}));
  EXPECT_EQ(Read(platform, u"SysPrepOrder"), (std::vector<UINT8>{2, 0, 1, 0}));  // the options as listed
  // An empty attribute list clears the active bit.
  EXPECT_EQ(Read(platform, u"SysPrep0002")->at(0), 0);                           // inactive
  // They are part of the machine as built, not of a boot.
  bool found = false;
  for (const auto &v : machine->StartVariables()) found = found || v.name == u"Driver000A";
  EXPECT_TRUE(found);
}

TEST(MachinePlatform, BlockedFilesGetVerdictOneFromTheBootManagersPolicy) {
  std::unique_ptr<Machine> machine;
  try {
    machine = Build(R"({"blocked_files": [{"disk": "stick", "path": "\\drv.efi"}]})",
                    R"(, {"type": "disk", "name": "stick", "parent": "xhci", "bus": "usb", "port": 4,
        "files": [{"path": "\\drv.efi", "image": "LoadOptionsDriver"}]})");
  } catch (const MachineError &e) {
    GTEST_SKIP() << e.what();
  }
  machine->Models().BeforeStep(1);  // no boot manager yet: nobody to ask
  EXPECT_EQ(machine->Models().BlockStatuses(), std::vector<EFI_STATUS>{EFI_NOT_FOUND});
  // Also empties the block statuses, so the checks below see only what happens from here on.
  machine->Reset();
  // The policy protocol comes from a dispatched driver; without this call the files would again
  // get EFI_NOT_FOUND.
  machine->DispatchDrivers();
  ASSERT_TRUE(machine->Record().all_started);
  machine->Models().BeforeStep(2);  // only the first step's progress call blocks them
  EXPECT_TRUE(machine->Models().BlockStatuses().empty());
  machine->Models().BeforeStep(1);
  EXPECT_EQ(machine->Models().BlockStatuses(), std::vector<EFI_STATUS>{EFI_SUCCESS});
  ImageLoadPolicyProtocol *policy = nullptr;
  ASSERT_EQ(machine->Platform().BootServices()->LocateProtocol(&ImageLoadPolicyProtocolGuid, nullptr,
                                                               reinterpret_cast<void **>(&policy)),
            EFI_SUCCESS);
  // Starts at 0 so that the 1 checked below must have been written by QueryImage.
  UINT32 verdict = 0;
  DevicePathBytes path = machine->Media()[0].files[0];
  ASSERT_EQ(policy->QueryImage(policy, AsDevicePath(path), &verdict), EFI_SUCCESS);
  EXPECT_EQ(verdict, 1u);
}

}  // namespace
}  // namespace sim
