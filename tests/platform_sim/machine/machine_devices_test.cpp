// The identities of a scenario's boot devices as the machine builds them: what each device model
// answers through the protocols the boot manager asks, and the scenario fields refused.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "firmware_support/uefi/protocols/block_io.h"
#include "firmware_support/uefi/protocols/component_name.h"
#include "firmware_support/uefi/protocols/disk_info.h"
#include "firmware_support/uefi/protocols/firmware_volume.h"
#include "firmware_support/uefi/protocols/hii.h"
#include "firmware_support/uefi/protocols/legacy_bios.h"
#include "firmware_support/uefi/protocols/load_file.h"
#include "firmware_support/uefi/protocols/nvme_pass_thru.h"
#include "firmware_support/uefi/protocols/pci_io.h"
#include "firmware_support/uefi/protocols/usb_io.h"
#include "platform_sim/devices/firmware_volume.h"
#include "platform_sim/machine/machine.h"
#include "platform_sim/platform.h"

namespace sim {
namespace {

// Builds machines from JSON scenarios and questions their devices through UEFI boot services and
// protocols, the way a driver would. HostModules joins a parsed scenario with the build's
// directories, and the Machine constructed from it has its devices in place without being booted.
// The fixture's helpers lead from a device path to a handle, from there to a protocol, and on to
// strings and driver names. The damaged-descriptor test swaps just the USB part of the same
// scenario. The field test stops at ParseScenario and compares the error texts.
MachineInputs HostModules(const Scenario &scenario) {
  return ReadMachineInputs(scenario, {FW_DRIVER_DIR, false, FW_OUT_DIR, FW_SOURCE_DIR "/scenarios"});
}

// File name under which the DXE volume is asked for the shell.
const EFI_GUID kShellFile =
    FW_GUID(0xC57AD6B7, 0x0515, 0x40A8, 0x9D, 0x21, 0x55, 0x16, 0x52, 0x85, 0x4E, 0x37);
// Simple Network protocol GUID, used both to find the wired card's MAC handle and to ask which
// driver opened it.
const EFI_GUID kSimpleNetwork =
    FW_GUID(0xA19832B9, 0xAC25, 0x11D3, 0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D);

// The argument is pasted into the JSON as it stands, so it must be one complete value for the
// "usb" field. The default describes a healthy stick.
std::string Laptop(const std::string &stickUsb = R"({"vendor_id": "0x0781", "product_id": "0x5581",
    "manufacturer": "SanDisk", "product": "Ultra", "serial": "4C530001230812118273"})") {
  // Entries refer to each other by name: the disks name their parent controller, and the BBS
  // entries name a PCI function and, for the first, a disk. Device numbers are decimal here and in
  // the paths below. The two MAC addresses use both accepted spellings, with and without colons.
  return R"({
  "devices": [
    {"type": "root_bridge", "name": "PCI0"},
    {"type": "pci", "name": "xhci", "device": 20, "class": 12, "subclass": 3},
    {"type": "pci", "name": "wifi", "device": 20, "function": 3, "class": 2, "subclass": 128,
     "network": {"mac": "a0:b1:c2:d3:e4:f5", "wifi_ssid": "office", "boot": ["http_ipv4"]}},
    {"type": "pci", "name": "lan", "device": 31, "function": 6, "class": 2, "subclass": 0,
     "network": {"mac": "02005E102030", "controller_name": {"text": "Intel(R) Ethernet Connection I219-LM",
                 "component_name": 1}, "boot": ["pxe_ipv4", "http_ipv6"]}},
    {"type": "pci", "name": "sata", "device": 23, "class": 1, "subclass": 6},
    {"type": "pci", "name": "nvme", "device": 29, "vendor_id": "0x144D", "class": 1, "subclass": 8,
     "nvme": {"serial": "S5GXNF0R123456", "model": "Samsung SSD 980 PRO 1TB"}},
    {"type": "disk", "name": "stick", "parent": "xhci", "bus": "usb", "port": 3, "partition": 1,
     "usb": )" +
         stickUsb + R"(, "controller_name": "SanDisk Ultra"},
    {"type": "disk", "name": "hdd", "parent": "sata", "bus": "sata", "port": 0, "removable": false,
     "ata": {"serial": "WD-WX31A8123456", "model": "WDC WD5000LPCX"}, "controller_name": "WDC WD5000LPCX"},
    {"type": "disk", "name": "ssd", "parent": "nvme", "bus": "nvme", "port": 1, "removable": false}
  ],
  "legacy_bios": {"bbs": [
    {"device_type": "hard_disk", "pci": "sata", "description": "SATA0: WDC WD5000", "disk": "hdd"},
    {"device_type": 6, "pci": "lan", "boot_priority": "0xFFFF"}]},
  "built_in_shell": {"image": "LoadOptionsApp"},
  "hobs": {"present": false}
})";
}

// Helpers shared by the tests that build a whole machine. They report failure through null, a
// status or a marker string, and leave the judgement to the calling test.
class MachineDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    // The scenario's built-in shell uses this image. Where it has not been built the tests are
    // skipped rather than failed; the field tests below do not use this fixture and still run.
    if (!std::ifstream(FW_OUT_DIR "/test_apps/LoadOptionsApp.efi")) GTEST_SKIP() << "run make build-efi";
  }
  // Finds the handle whose device path is exactly the given one, or null. LocateDevicePath settles
  // for the closest ancestor that carries the protocol and moves rest to the unmatched part, so a
  // success alone proves little.
  static EFI_HANDLE At(Machine &m, const DevicePathBytes &path, const EFI_GUID &protocol) {
    DevicePathBytes copy = path;
    EFI_DEVICE_PATH_PROTOCOL *rest = AsDevicePath(copy);
    EFI_HANDLE handle = nullptr;
    if (EFI_ERROR(m.Platform().BootServices()->LocateDevicePath(&protocol, &rest, &handle))) return nullptr;
    // 0x7F is the end node: nothing of the path was left over. Otherwise the handle found belongs
    // to a device further up.
    return rest->Type == 0x7F ? handle : nullptr;
  }
  // Returns null if the handle does not carry the protocol. The interface stays the property of
  // its driver and must not be freed. T has to match the GUID, as the cast is unchecked.
  template <typename T>
  static T *Protocol(Machine &m, EFI_HANDLE handle, const EFI_GUID &guid) {
    void *p = nullptr;
    if (EFI_ERROR(m.Platform().BootServices()->HandleProtocol(handle, &guid, &p))) return nullptr;
    return static_cast<T *>(p);
  }
  // Reads a string in US English (0x0409). The text comes in pool memory that the caller must
  // free, so it is copied first. On an error the result is empty and status tells why.
  static std::u16string UsbString(Machine &m, EFI_USB_IO_PROTOCOL *usb, UINT8 index, EFI_STATUS *status) {
    CHAR16 *text = nullptr;
    *status = usb->UsbGetStringDescriptor(usb, 0x0409, index, &text);
    if (EFI_ERROR(*status)) return u"";
    std::u16string out(text);
    m.Platform().BootServices()->FreePool(text);
    return out;
  }
  // The name the driver that opened `protocol` of `controller` by driver (or of its parent for it
  // by child controller) gives it.
  static std::u16string ControllerName(Machine &m, EFI_HANDLE opened, const EFI_GUID &protocol,
                                       EFI_HANDLE controller, EFI_HANDLE child, UINT32 attribute) {
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *entries = nullptr;
    UINTN count = 0;
    EFI_BOOT_SERVICES *bs = m.Platform().BootServices();
    if (EFI_ERROR(bs->OpenProtocolInformation(opened, &protocol, &entries, &count))) return u"?";
    // Stays "none" if no agent with the wanted attribute gives a name, while "?" means that the
    // list of openers could not be read.
    std::u16string name = u"none";
    for (UINTN i = 0; i < count; ++i) {
      if (entries[i].Attributes != attribute) continue;
      // The two protocols share their layout and differ in how languages are written, so the older
      // one is called through the newer type. It is asked second and would replace a name from the
      // first, so a "(2)" ending also tells that this agent gave no name through the older
      // protocol.
      for (const auto &[guid, language] : {std::pair{&EFI_COMPONENT_NAME2_PROTOCOL_GUID, "en-US"},
                                           std::pair{&EFI_COMPONENT_NAME_PROTOCOL_GUID, "eng"}}) {
        auto *cn = Protocol<EFI_COMPONENT_NAME2_PROTOCOL>(m, entries[i].AgentHandle, *guid);
        CHAR16 *text = nullptr;
        if (cn != nullptr &&
            cn->GetControllerName(cn, controller, child, reinterpret_cast<const CHAR8 *>(language), &text) ==
                EFI_SUCCESS)
          name = std::u16string(text) + (guid == &EFI_COMPONENT_NAME_PROTOCOL_GUID ? u" (1)" : u" (2)");
      }
    }
    // The entry list is pool memory handed to the caller.
    bs->FreePool(entries);
    return name;
  }
};

TEST_F(MachineDevices, EachModelAnswersWhatItsDeviceHolds) {
  Machine m(HostModules(ParseScenario(Laptop())));
  // Returns an unfinished builder, so that each check can add the nodes below the PCI function.
  const auto pci = [](UINT8 device, UINT8 function) {
    return DevicePathBuilder().PciRoot(0).Pci(device, function);
  };

  // The stick: USB I/O on the whole disk, its serial in US English, named by its driver.
  const DevicePathBytes stickPath = pci(20, 0).Usb(3, 0).Build();
  EFI_HANDLE stick = At(m, stickPath, EFI_BLOCK_IO_PROTOCOL_GUID);
  ASSERT_NE(stick, nullptr);
  auto *usb = Protocol<EFI_USB_IO_PROTOCOL>(m, stick, EFI_USB_IO_PROTOCOL_GUID);
  ASSERT_NE(usb, nullptr);
  EFI_USB_DEVICE_DESCRIPTOR device{};
  ASSERT_EQ(usb->UsbGetDeviceDescriptor(usb, &device), EFI_SUCCESS);
  EXPECT_EQ(device.IdVendor, 0x0781);
  EXPECT_EQ(device.IdProduct, 0x5581);
  EFI_STATUS status = EFI_SUCCESS;
  // The index is taken from the descriptor, as a driver would do, instead of being assumed.
  EXPECT_EQ(UsbString(m, usb, device.StrSerialNumber, &status), u"4C530001230812118273");
  EXPECT_EQ(UsbString(m, usb, device.StrProduct, &status), u"Ultra");
  // The driver opened the stick itself, so it is both the opened handle and the controller, with
  // no child. A plain string as controller_name is answered through Component Name 2.
  EXPECT_EQ(ControllerName(m, stick, EFI_USB_IO_PROTOCOL_GUID, stick, nullptr, EFI_OPEN_PROTOCOL_BY_DRIVER),
            u"SanDisk Ultra (2)");

  // The SATA disk: AHCI identify data, the serial two characters a word, first in the high
  // byte; named as a child of its controller.
  EFI_HANDLE hdd = At(m, pci(23, 0).Sata(0, 0xFFFF, 0).Build(), EFI_BLOCK_IO_PROTOCOL_GUID);
  ASSERT_NE(hdd, nullptr);
  auto *info = Protocol<EFI_DISK_INFO_PROTOCOL>(m, hdd, EFI_DISK_INFO_PROTOCOL_GUID);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(std::memcmp(&info->Interface, &EFI_DISK_INFO_AHCI_INTERFACE_GUID, sizeof(EFI_GUID)), 0);
  UINT8 identify[512] = {};
  // Passes the buffer's size in; Identify needs room for the 512 bytes of ATA identify data.
  UINT32 size = sizeof identify;
  ASSERT_EQ(info->Identify(info, identify, &size), EFI_SUCCESS);
  // The serial fills words 10 to 19, hence byte 20 and 20 characters. "WD-WX31A8123456" is padded
  // with spaces and each pair swapped: "WD" becomes "DW", "-W" becomes "W-", and the last "6 "
  // becomes " 6".
  EXPECT_EQ(std::string(reinterpret_cast<char *>(identify + 20), 20), "DWW-3XA1183254 6    ");
  EFI_HANDLE sata = At(m, pci(23, 0).Build(), EFI_PCI_IO_PROTOCOL_GUID);
  // Here the opened handle is the SATA controller, and the disk is passed as the child to be
  // named.
  EXPECT_EQ(
      ControllerName(m, sata, EFI_PCI_IO_PROTOCOL_GUID, sata, hdd, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
      u"WDC WD5000LPCX (2)");

  // The NVMe controller: Identify Controller (CNS 1) carries the serial at byte 4.
  EFI_HANDLE nvme = At(m, pci(29, 0).Build(), EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL_GUID);
  ASSERT_NE(nvme, nullptr);
  auto *pass = Protocol<EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL>(m, nvme, EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL_GUID);
  // An Identify data structure is 4096 bytes long.
  std::vector<UINT8> data(4096);
  EFI_NVM_EXPRESS_COMMAND command{};
  // Opcode 6 is Identify in the admin command set.
  command.Cdw0 = 6;
  command.Cdw10 = 1;
  command.Flags = 0x04;  // CDW10 valid
  EFI_NVM_EXPRESS_COMPLETION completion{};
  EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET packet{};
  // Counted in units of 100 ns, so this is one second.
  packet.CommandTimeout = 10000000;
  packet.TransferBuffer = data.data();
  packet.TransferLength = 4096;
  // Queue 0 is the admin queue, where Identify belongs.
  packet.QueueType = 0;
  packet.NvmeCmd = &command;
  packet.NvmeCompletion = &completion;
  // Namespace 0 addresses the controller itself, and the null event makes the call blocking.
  ASSERT_EQ(pass->PassThru(pass, 0, &packet, nullptr), EFI_SUCCESS);
  // The 14-character serial is padded with spaces to the field's 20. Unlike the ATA serial, its
  // bytes are in reading order.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(data.data() + 4), 20), "S5GXNF0R123456      ");
  // The first two bytes hold the PCI vendor ID, low byte first: 4D 14 for 0x144D.
  EXPECT_EQ(data[0] | (data[1] << 8), 0x144D);

  // The wired card: its MAC handle named through the older Component Name, and a load-file
  // child per boot kind, below the MAC node; the Wi-Fi card's children are below its Wi-Fi node.
  UINT8 mac[6] = {0x02, 0x00, 0x5E, 0x10, 0x20, 0x30};
  EFI_HANDLE macHandle = At(m, pci(31, 6).Mac(mac, 1).Build(), kSimpleNetwork);
  ASSERT_NE(macHandle, nullptr);
  // The "(1)" comes from "component_name": 1 in the scenario, which selects the older protocol.
  EXPECT_EQ(ControllerName(m, macHandle, kSimpleNetwork, macHandle, nullptr, EFI_OPEN_PROTOCOL_BY_DRIVER),
            u"Intel(R) Ethernet Connection I219-LM (1)");
  // Zero addresses stand for an IP node with nothing configured yet.
  const UINT8 none4[4] = {};
  const UINT8 none6[16] = {};
  UINT8 wifiMac[6] = {0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5};
  // The wired card asked for pxe_ipv4, which ends in an IPv4 node, and http_ipv6, which adds an
  // empty URI node after the IPv6 one. The Wi-Fi card's http_ipv4 has its network name node
  // between the MAC and IP nodes.
  for (const DevicePathBytes &child :
       {pci(31, 6).Mac(mac, 1).Ipv4(none4, none4).Build(),
        pci(31, 6).Mac(mac, 1).Ipv6(none6, none6).Uri("").Build(),
        pci(20, 3).Mac(wifiMac, 1).Wifi("office").Ipv4(none4, none4).Uri("").Build()})
    EXPECT_NE(At(m, child, EFI_LOAD_FILE_PROTOCOL_GUID), nullptr);
  // The node with the network name has a handle of its own, not just a place in its child's path.
  EXPECT_NE(At(m, pci(20, 3).Mac(wifiMac, 1).Wifi("office").Build(), EFI_DEVICE_PATH_PROTOCOL_GUID), nullptr);
  // No PXE over IPv6 was asked for.
  EXPECT_EQ(At(m, pci(31, 6).Mac(mac, 1).Ipv6(none6, none6).Build(), EFI_LOAD_FILE_PROTOCOL_GUID), nullptr);

  // The legacy BIOS: the BBS table with the disk's handle and the description in real-mode
  // memory below the DXE volume's segment.
  EFI_LEGACY_BIOS_PROTOCOL *legacy = nullptr;
  ASSERT_EQ(m.Platform().BootServices()->LocateProtocol(&EFI_LEGACY_BIOS_PROTOCOL_GUID, nullptr,
                                                        reinterpret_cast<void **>(&legacy)),
            EFI_SUCCESS);
  UINT16 hddCount = 0, bbsCount = 0;
  void *hddInfo = nullptr;
  BBS_TABLE *table = nullptr;
  ASSERT_EQ(legacy->GetBbsInfo(legacy, &hddCount, &hddInfo, &bbsCount, &table), EFI_SUCCESS);
  // Must hold before two entries are copied from the table.
  ASSERT_EQ(bbsCount, 2);
  BBS_TABLE disk, lan;  // packed: copied out before their fields are compared
  std::memcpy(&disk, &table[0], sizeof disk);
  std::memcpy(&lan, &table[1], sizeof lan);
  // The scenario's "hard_disk" becomes type 2.
  EXPECT_EQ(UINT16{disk.DeviceType}, 2);
  EXPECT_EQ(UINT32{disk.Device}, 23u);
  // The 64-bit handle is split over two 32-bit fields, the low half in IBV1 and the high half in
  // IBV2.
  EXPECT_EQ((static_cast<UINT64>(disk.IBV2) << 32 | disk.IBV1), reinterpret_cast<UINT64>(hdd));
  // A real-mode address is segment * 16 + offset.
  EXPECT_EQ(disk.DescStringSegment * 16u + disk.DescStringOffset, 0xE0000u);
  EXPECT_EQ(UINT16{lan.BootPriority}, 0xFFFF);
  // The second entry has no description, so its far pointer is zero.
  EXPECT_EQ(lan.DescStringSegment | lan.DescStringOffset, 0);

  // The shell: a PE32 section under its file name in the trusted DXE volume.
  void *shell = nullptr;
  UINTN shellSize = 0;
  UINT32 authentication = 0;
  EFI_HANDLE volume = m.DxeVolume().Handle();
  auto *fv = Protocol<EFI_FIRMWARE_VOLUME2_PROTOCOL>(m, volume, EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID);
  ASSERT_EQ(fv->ReadSection(fv, &kShellFile, EFI_SECTION_PE32, 0, &shell, &shellSize, &authentication),
            EFI_SUCCESS);
  // A PE image begins with the DOS header's "MZ" signature.
  EXPECT_EQ(std::memcmp(shell, "MZ", 2), 0);
  m.Platform().BootServices()->FreePool(shell);

  // Every machine has the HII database the boot manager's strings go into.
  void *database = nullptr;
  EXPECT_EQ(m.Platform().BootServices()->LocateProtocol(&EFI_HII_DATABASE_PROTOCOL_GUID, nullptr, &database),
            EFI_SUCCESS);
}

// A damaged descriptor from the scenario reaches the device model, whose checks refuse it as a
// USB bus driver would: the boot manager then finds no serial there.
TEST_F(MachineDevices, DamagedUsbDescriptorsAreRefusedByTheModel) {
  // Pairs a USB object with the status expected from each of two reads, which shows that damage to
  // one descriptor leaves the other readable. A sound string descriptor for "S" would be 04 03 53
  // 00: its total length, type 3, then UTF-16 text. The cases claim 10 bytes where 4 exist, give
  // an odd length of 5, or carry type 2. The device descriptor says 17 bytes instead of 18.
  struct Case {
    const char *name;
    const char *usb;
    EFI_STATUS device, serial;
  };
  const Case cases[] = {
      {"device descriptor length byte 17", R"({"vendor_id": 1, "product_id": 2, "serial": "S",
          "device_descriptor": "110100020000004081070155000101020301"})",
       EFI_DEVICE_ERROR, EFI_SUCCESS},
      {"serial string longer than the bytes returned", R"({"vendor_id": 1, "product_id": 2, "serial": "S",
          "strings": [{"index": 3, "hex": "0A035300"}]})",
       EFI_SUCCESS, EFI_DEVICE_ERROR},
      {"serial string of odd length", R"({"vendor_id": 1, "product_id": 2, "serial": "S",
          "strings": [{"index": 3, "hex": "0503530000"}]})",
       EFI_SUCCESS, EFI_DEVICE_ERROR},
      {"serial string of another type", R"({"vendor_id": 1, "product_id": 2, "serial": "S",
          "strings": [{"index": 3, "hex": "04025300"}]})",
       EFI_SUCCESS, EFI_DEVICE_ERROR},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Machine m(HostModules(ParseScenario(Laptop(c.usb))));
    EFI_HANDLE stick =
        At(m, DevicePathBuilder().PciRoot(0).Pci(20, 0).Usb(3, 0).Build(), EFI_BLOCK_IO_PROTOCOL_GUID);
    auto *usb = Protocol<EFI_USB_IO_PROTOCOL>(m, stick, EFI_USB_IO_PROTOCOL_GUID);
    ASSERT_NE(usb, nullptr);
    EFI_USB_DEVICE_DESCRIPTOR device{};
    EXPECT_EQ(usb->UsbGetDeviceDescriptor(usb, &device), c.device);
    EFI_STATUS status = EFI_SUCCESS;
    // Index 3 is given directly, because in the first case there is no device descriptor to take
    // it from. The "strings" entries replace the text at this same index.
    UsbString(m, usb, 3, &status);
    EXPECT_EQ(status, c.serial);
  }
}

// Feeds scenarios with one wrong field each to the parser and expects an error that starts with
// the field's path. No machine is built, so neither drivers nor images are needed.
TEST(MachineDeviceFields, RefusedNamingTheField) {
  const std::string base = R"({"type": "root_bridge", "name": "PCI0"},
      {"type": "pci", "name": "xhci", "device": 20, "class": 12, "subclass": 3},
      {"type": "pci", "name": "sata", "device": 23, "class": 1, "subclass": 6})";
  // The base holds three devices, so the one appended is devices[3] in the messages. Length limits
  // are tried one past the edge: 21 characters for the ATA serial and 33 for the Wi-Fi name.
  auto devices = [&](const std::string &more) { return R"({"devices": [)" + base + "," + more + "]}"; };
  struct Case {
    std::string json;
    const char *message;
  };
  const Case cases[] = {
      {devices(R"({"type": "disk", "name": "d", "parent": "sata", "bus": "sata", "port": 0,
          "usb": {"vendor_id": 1, "product_id": 2}})"),
       "devices[3].usb: only a disk on the USB bus has USB descriptors"},
      {devices(R"({"type": "disk", "name": "d", "parent": "xhci", "bus": "usb", "port": 0,
          "ata": {"serial": "X"}})"),
       "devices[3].ata: only a disk on the SATA bus has ATA identify data"},
      {devices(R"({"type": "disk", "name": "d", "parent": "sata", "bus": "sata", "port": 0,
          "ata": {"serial": "123456789012345678901"}})"),
       "devices[3].ata.serial: at most 20 characters"},
      {devices(R"({"type": "disk", "name": "d", "parent": "sata", "bus": "sata", "port": 0,
          "ata": {"interface": "scsi", "serial": "X"}})"),
       "devices[3].ata.interface: expected \"ahci\" or \"ide\""},
      {devices(R"({"type": "disk", "name": "d", "parent": "xhci", "bus": "usb", "port": 0,
          "usb": {"vendor_id": 1, "product_id": 2, "strings": [{"index": 0, "hex": "0403"}]}})"),
       "devices[3].usb.strings[0].index: expected a number 1-255"},
      {devices(R"({"type": "disk", "name": "d", "parent": "xhci", "bus": "usb", "port": 0,
          "usb": {"vendor_id": 1, "product_id": 2, "device_descriptor": "12x"}})"),
       "devices[3].usb.device_descriptor: expected pairs of hex digits"},
      {devices(R"({"type": "disk", "name": "d", "parent": "xhci", "bus": "usb", "port": 0,
          "usb": {"vendor_id": 1, "product_id": 2, "serial": "caf\u00e9"}})"),
       "devices[3].usb.serial: expected printable ASCII text"},
      {devices(R"({"type": "disk", "name": "d", "parent": "xhci", "bus": "usb", "port": 0,
          "controller_name": {"text": "n", "component_name": 3}})"),
       "devices[3].controller_name.component_name: expected a number 1-2"},
      {devices(
           R"({"type": "pci", "name": "lan", "device": 31, "class": 2, "subclass": 0, "network": {"mac": "0011223344"}})"),
       "devices[3].network.mac: expected a MAC address of 6 bytes"},
      {devices(
           R"({"type": "pci", "name": "lan", "device": 31, "class": 2, "subclass": 0, "network": {"mac": "001122334455",
          "boot": ["pxe_ipv4", "tftp"]}})"),
       "devices[3].network.boot[1]: expected pxe_ipv4, pxe_ipv6, http_ipv4 or http_ipv6"},
      {devices(
           R"({"type": "pci", "name": "lan", "device": 31, "class": 2, "subclass": 0, "network": {"mac": "001122334455",
          "boot": ["pxe_ipv4", "pxe_ipv4"]}})"),
       "devices[3].network.boot[1]: \"pxe_ipv4\" is listed twice"},
      {devices(
           R"({"type": "pci", "name": "lan", "device": 31, "class": 2, "subclass": 0, "network": {"mac": "001122334455",
          "wifi_ssid": "123456789012345678901234567890123"}})"),
       "devices[3].network.wifi_ssid: at most 32 characters"},
      {devices(
           R"({"type": "pci", "name": "n", "device": 29, "class": 1, "subclass": 8, "nvme": {"model": "M"}})"),
       "devices[3].nvme.serial: missing"},
      {devices(R"({"type": "pci", "name": "port", "device": 28, "class": 6, "subclass": 4, "secondary_bus": 1,
          "nvme": {"serial": "S"}})"),
       "devices[3].nvme: a PCI bridge is no such device"},
      {R"({"devices": [)" + base + R"(], "legacy_bios": {"bbs": [{"device_type": "tape", "pci": "sata"}]}})",
       "legacy_bios.bbs[0].device_type: expected a number or floppy"},
      {R"({"devices": [)" + base + R"(], "legacy_bios": {"bbs": [{"device_type": 2, "pci": "PCI0"}]}})",
       "legacy_bios.bbs[0].pci: \"PCI0\" is not a PCI function"},
      {R"({"devices": [)" + base + R"(], "legacy_bios": {"bbs": [{"device_type": 2, "pci": "sata",
          "disk": "nothing"}]}})",
       "legacy_bios.bbs[0].disk: \"nothing\" is not a disk of the scenario"},
      {R"({"built_in_shell": {"image": "../Shell"}})",
       "built_in_shell.image: expected a test application name"},
      {R"({"built_in_shell": {}})", "built_in_shell.image: missing"},
  };
  for (const Case &c : cases) {
    try {
      ParseScenario(c.json);
      // Reached only if the parser accepted the scenario.
      ADD_FAILURE() << "accepted: " << c.json;
    } catch (const ScenarioError &e) {
      // Compares just the beginning, so a message may go on after the expected text, as with the
      // list of device types after "a number or floppy". A message that is too short still fails.
      EXPECT_EQ(std::string(e.what()).substr(0, std::strlen(c.message)), c.message) << c.json;
    }
  }
}

}  // namespace
}  // namespace sim
