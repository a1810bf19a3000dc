#include "device_path_corpus.h"

namespace {

const std::string kGuid = "8BE4DF61-93CA-11D2-AA0D-00E098032B8C";
const std::string kGpt = "0FC63DAF-8483-4772-8E79-3D69D8477DE4";
const Bytes kAcpiRoot = Node(2, 1, {Le32(0x0A0341D0), Le32(0)});

Bytes Ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return {a, b, c, d};
}
Bytes Fe80One() {
  Bytes b = Zeros(16);
  b[0] = 0xFE, b[1] = 0x80, b[15] = 0x01;
  return b;
}
Bytes Doc2001() {
  Bytes b = Zeros(16);
  b[0] = 0x20, b[1] = 0x01, b[2] = 0x0D, b[3] = 0xB8, b[15] = 0x02;
  return b;
}
Bytes Slot16(const Bytes &ip) {
  Bytes b = ip;
  b.resize(16, 0);
  return b;
}
Bytes Mac32(std::initializer_list<uint8_t> first) {
  Bytes b(first);
  b.resize(32, 0);
  return b;
}

std::vector<CorpusPath> Build() {
  std::vector<CorpusPath> c;
  auto add = [&](const char *name, std::initializer_list<Bytes> nodes, const char *expected) {
    c.push_back({name, PathOf(nodes), expected});
  };
  // Hardware.
  add("pci", {kAcpiRoot, Node(1, 1, {U8s({2, 0x1F})})}, "PciRoot(0x0)/Pci(0x1F,0x2)");
  add("pccard", {Node(1, 2, {U8s({5})})}, "PcCard(0x5)");
  add("memory-mapped", {Node(1, 3, {Le32(11), Le64(0xFED00000), Le64(0xFED003FF)})},
      "MemoryMapped(0xB,0xFED00000,0xFED003FF)");
  add("hw-vendor", {Node(1, 4, {GuidBytes(kGuid)})}, "VenHw(8BE4DF61-93CA-11D2-AA0D-00E098032B8C)");
  add("hw-vendor-data", {Node(1, 4, {GuidBytes(kGuid), U8s({0xAB, 0x01})})},
      "VenHw(8BE4DF61-93CA-11D2-AA0D-00E098032B8C,AB01)");
  add("controller", {Node(1, 5, {Le32(3)})}, "Ctrl(0x3)");
  add("bmc", {Node(1, 6, {U8s({1}), Le64(0xFED40000)})}, "BMC(0x1,0xFED40000)");
  // ACPI.
  add("pcie-root", {Node(2, 1, {Le32(0x0A0841D0), Le32(1)})}, "PcieRoot(0x1)");
  add("floppy", {Node(2, 1, {Le32(0x060441D0), Le32(0)})}, "Floppy(0x0)");
  add("keyboard", {Node(2, 1, {Le32(0x030141D0), Le32(0)})}, "Keyboard(0x0)");
  add("serial", {Node(2, 1, {Le32(0x050141D0), Le32(1)})}, "Serial(0x1)");
  add("parallel", {Node(2, 1, {Le32(0x040141D0), Le32(0)})}, "ParallelPort(0x0)");
  add("acpi-pnp", {Node(2, 1, {Le32(0x0C0141D0), Le32(2)})}, "Acpi(PNP0C01,0x2)");
  add("acpi-other", {Node(2, 1, {Le32(0x12345678), Le32(7)})}, "Acpi(0x12345678,0x7)");
  add("acpi-ex", {Node(2, 2, {Le32(0), Le32(0), Le32(0x050141D0), Ascii("HIDX"), Ascii("U1"), Ascii("")})},
      "AcpiEx(@@@0000,PNP0501,0x0,HIDX,,U1)");
  add("acpi-exp", {Node(2, 2, {Le32(0x0A0341D0), Le32(0), Le32(0), Ascii(""), Ascii("ABC"), Ascii("")})},
      "AcpiExp(PNP0A03,0,ABC)");
  add("acpi-exp-cid",
      {Node(2, 2, {Le32(0x0A0341D0), Le32(0), Le32(0x0A0841D0), Ascii(""), Ascii("7"), Ascii("")})},
      "AcpiExp(PNP0A03,PNP0A08,7)");
  add("acpi-adr", {Node(2, 3, {Le32(0x80010100)})}, "AcpiAdr(0x80010100)");
  add("acpi-adr-more", {Node(2, 3, {Le32(0x80010100), Le32(1), Le32(2)})}, "AcpiAdr(0x80010100,0x1,0x2)");
  // Messaging.
  add("ata", {Node(3, 1, {U8s({1, 0}), Le16(2)})}, "Ata(Secondary,Master,0x2)");
  add("ata-slave", {Node(3, 1, {U8s({0, 1}), Le16(0)})}, "Ata(Primary,Slave,0x0)");
  add("scsi", {Node(3, 2, {Le16(1), Le16(2)})}, "Scsi(0x1,0x2)");
  add("fibre", {Node(3, 3, {Le32(0), Le64(0x1122334455667788), Le64(9)})}, "Fibre(0x1122334455667788,0x9)");
  add("fibre-ex",
      {Node(3, 21,
            {Le32(0), U8s({1, 2, 3, 4, 5, 6, 7, 8}), U8s({0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11})})},
      "FibreEx(0x0102030405060708,0x0A0B0C0D0E0F1011)");
  add("sas-ex", {Node(3, 22, {U8s({0x50, 0, 0, 0, 0, 0, 0, 1}), Zeros(8), Le16(0), Le16(3)})},
      "SasEx(0x5000000000000001,0x0000000000000000,0x3,NoTopology,0,0,0)");
  add("sas-ex-sata", {Node(3, 22, {Zeros(8), Zeros(8), Le16(0x0031), Le16(0)})},
      "SasEx(0x0000000000000000,0x0000000000000000,0x0,SATA,External,Direct,0)");
  add("sas-ex-expanders", {Node(3, 22, {Zeros(8), Zeros(8), Le16(0x0342), Le16(0)})},
      "SasEx(0x0000000000000000,0x0000000000000000,0x0,SAS,Internal,Expanded,0x4)");
  add("sas-ex-reserved", {Node(3, 22, {Zeros(8), Zeros(8), Le16(0x0083), Le16(0)})},
      "SasEx(0x0000000000000000,0x0000000000000000,0x0,0x83,0,0,0)");
  add("nvme", {Node(3, 23, {Le32(1), U8s({1, 2, 3, 4, 5, 6, 7, 8})})}, "NVMe(0x1,08-07-06-05-04-03-02-01)");
  add("ufs", {Node(3, 25, {U8s({1, 2})})}, "UFS(0x1,0x2)");
  add("sd", {Node(3, 26, {U8s({3})})}, "SD(0x3)");
  add("emmc", {Node(3, 29, {U8s({0})})}, "eMMC(0x0)");
  add("1394", {Node(3, 4, {Le32(0), Le64(0x0011223344556677)})}, "I1394(0011223344556677)");
  add("usb", {Node(3, 5, {U8s({2, 0})})}, "USB(0x2,0x0)");
  add("usb-wwid", {Node(3, 16, {Le16(1), Le16(0x0781), Le16(0x5581), Utf16(u"SER1", false)})},
      "UsbWwid(0x781,0x5581,0x1,\"SER1\")");
  add("usb-wwid-empty", {Node(3, 16, {Le16(1), Le16(0x0781), Le16(0x5581)})},
      "UsbWwid(0x781,0x5581,0x1,\"\")");
  add("unit", {Node(3, 17, {U8s({5})})}, "Unit(0x5)");
  add("usb-hid", {Node(3, 15, {Le16(0x046D), Le16(0xC52B), U8s({3, 1, 2})})}, "UsbHID(0x46D,0xC52B,0x1,0x2)");
  add("usb-mass-storage", {Node(3, 15, {Le16(0x0781), Le16(0x5581), U8s({8, 6, 0x50})})},
      "UsbMassStorage(0x781,0x5581,0x6,0x50)");
  add("usb-dfu", {Node(3, 15, {Le16(0x1234), Le16(0x5678), U8s({254, 1, 2})})},
      "UsbDeviceFirmwareUpdate(0x1234,0x5678,0x2)");
  add("usb-class", {Node(3, 15, {Le16(0x1234), Le16(0x5678), U8s({255, 4, 2})})},
      "UsbClass(0x1234,0x5678,0xFF,0x4,0x2)");
  add("sata", {kAcpiRoot, Node(1, 1, {U8s({0, 0x17})}), Node(3, 18, {Le16(0), Le16(0xFFFF), Le16(0)})},
      "PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0)");
  add("i2o", {Node(3, 6, {Le32(7)})}, "I2O(0x7)");
  add("mac", {Node(3, 11, {Mac32({0x00, 0x11, 0x22, 0x33, 0x44, 0x55}), U8s({1})})}, "MAC(001122334455,0x1)");
  add("ipv4",
      {Node(3, 12,
            {Ipv4(192, 168, 1, 10), Ipv4(192, 168, 1, 1), Le16(68), Le16(67), Le16(17), U8s({0}),
             Ipv4(192, 168, 1, 254), Ipv4(255, 255, 255, 0)})},
      "IPv4(192.168.1.1,UDP,DHCP,192.168.1.10,192.168.1.254,255.255.255.0)");
  add("ipv6",
      {Node(3, 13, {Fe80One(), Doc2001(), Le16(0), Le16(0), Le16(6), U8s({1}), U8s({64}), Zeros(16)})},
      "IPv6(2001:0DB8:0000:0000:0000:0000:0000:0002,TCP,StatelessAutoConfigure,"
      "FE80:0000:0000:0000:0000:0000:0000:0001,0x40,0000:0000:0000:0000:0000:0000:0000:0000)");
  add("infiniband", {Node(3, 9, {Le32(1), GuidBytes(kGuid), Le64(2), Le64(3), Le64(4)})},
      "Infiniband(0x1,8BE4DF61-93CA-11D2-AA0D-00E098032B8C,0x2,0x3,0x4)");
  add("uart", {Node(3, 14, {Le32(0), Le64(115200), U8s({8, 1, 1})})}, "Uart(115200,8,N,1)");
  add("uart-even-2", {Node(3, 14, {Le32(0), Le64(9600), U8s({7, 2, 3})})}, "Uart(9600,7,E,2)");
  add("vt100", {Node(3, 10, {GuidBytes("DFA66065-B419-11D3-9A2D-0090273FC14D")})}, "VenVt100()");
  add("pc-ansi", {Node(3, 10, {GuidBytes("E0C14753-F9BE-11D2-9A0C-0090273FC14D")})}, "VenPcAnsi()");
  add("vt100-plus", {Node(3, 10, {GuidBytes("7BAEC70B-57E0-4C76-8E87-2F9E28088343")})}, "VenVt100Plus()");
  add("vt-utf8", {Node(3, 10, {GuidBytes("AD15A0D6-8BEC-4ACF-A073-D01DE77E2D88")})}, "VenUtf8()");
  add("flow-control", {Node(3, 10, {GuidBytes("37499A9D-542F-4C89-A026-35DA142094E4"), Le32(1)})},
      "UartFlowCtrl(Hardware)");
  add("flow-control-xon", {Node(3, 10, {GuidBytes("37499A9D-542F-4C89-A026-35DA142094E4"), Le32(2)})},
      "UartFlowCtrl(XonXoff)");
  add("sas",
      {Node(3, 10,
            {GuidBytes("D487DDB4-008B-11D9-AFDC-001083FFCA4D"), Le32(0), Le64(0x5000C50012345678), Le64(0),
             Le16(0), Le16(1)})},
      "SAS(0x5000C50012345678,0x0,0x1,NoTopology,0,0,0,0x0)");
  add("debug-port", {Node(3, 10, {GuidBytes("EBA4E8D2-3858-41EC-A281-2647BA9660D0")})}, "DebugPort()");
  add("msg-vendor", {Node(3, 10, {GuidBytes(kGuid), U8s({1, 2, 3})})},
      "VenMsg(8BE4DF61-93CA-11D2-AA0D-00E098032B8C,010203)");
  add("iscsi", {Node(3, 19, {Le16(0), Le16(0x100A), Zeros(8), Le16(1), Ascii("iqn.2004-01.org:target")})},
      "iSCSI(iqn.2004-01.org:target,0x1,0x0000000000000000,CRC32C,CRC32C,CHAP_UNI,TCP)");
  add("iscsi-none",
      {Node(3, 19, {Le16(1), Le16(0x0800), U8s({0, 1, 0, 0, 0, 0, 0, 0}), Le16(0), Ascii("t")})},
      "iSCSI(t,0x0,0x0001000000000000,None,None,None,reserved)");
  add("vlan", {Node(3, 20, {Le16(100)})}, "Vlan(100)");
  add("dns", {Node(3, 31, {U8s({0}), Slot16(Ipv4(8, 8, 8, 8)), Slot16(Ipv4(1, 1, 1, 1))})},
      "Dns(8.8.8.8,1.1.1.1)");
  add("dns-ipv6", {Node(3, 31, {U8s({1}), Doc2001()})}, "Dns(2001:0DB8:0000:0000:0000:0000:0000:0002)");
  add("uri", {Node(3, 24, {Ascii("http://boot.example/x.efi", false)})}, "Uri(http://boot.example/x.efi)");
  add("bluetooth", {Node(3, 27, {U8s({0x00, 0x11, 0x22, 0x33, 0x44, 0xAA})})}, "Bluetooth(0011223344AA)");
  add("wifi", {Node(3, 28, {[] {
                      Bytes b = Ascii("HomeNet");
                      b.resize(32, 0);
                      return b;
                    }()})},
      "Wi-Fi(HomeNet)");
  add("bluetooth-le", {Node(3, 30, {U8s({0x00, 0x11, 0x22, 0x33, 0x44, 0xAA, 1})})},
      "BluetoothLE(0011223344AA,0x01)");
  // Media.
  add("hd-gpt", {Node(4, 1, {Le32(1), Le64(0x800), Le64(0x100000), GuidBytes(kGpt), U8s({2, 2})})},
      "HD(1,GPT,0FC63DAF-8483-4772-8E79-3D69D8477DE4,0x800,0x100000)");
  add("hd-mbr", {Node(4, 1, {Le32(2), Le64(0x3F), Le64(0x1000), Le32(0x12345678), Zeros(12), U8s({1, 1})})},
      "HD(2,MBR,0x12345678,0x3F,0x1000)");
  add("hd-mbr-short-signature",
      {Node(4, 1, {Le32(3), Le64(0x3F), Le64(0x1000), Le32(0x00ABCDEF), Zeros(12), U8s({1, 1})})},
      "HD(3,MBR,0x00ABCDEF,0x3F,0x1000)");
  add("cdrom", {Node(4, 2, {Le32(0), Le64(0x10), Le64(0x20)})}, "CDROM(0x0,0x10,0x20)");
  add("media-vendor", {Node(4, 3, {GuidBytes(kGuid)})}, "VenMedia(8BE4DF61-93CA-11D2-AA0D-00E098032B8C)");
  add("media-protocol", {Node(4, 5, {GuidBytes(kGuid)})}, "Media(8BE4DF61-93CA-11D2-AA0D-00E098032B8C)");
  add("file", {Node(4, 4, {Utf16(u"\\EFI\\BOOT\\BOOTX64.EFI")})}, "\\EFI\\BOOT\\BOOTX64.EFI");
  add("fv", {Node(4, 7, {GuidBytes(kGuid)})}, "Fv(8BE4DF61-93CA-11D2-AA0D-00E098032B8C)");
  add("fv-file", {Node(4, 6, {GuidBytes(kGuid)})}, "FvFile(8BE4DF61-93CA-11D2-AA0D-00E098032B8C)");
  add("offset", {Node(4, 8, {Le32(0), Le64(0x1000), Le64(0x1FFF)})}, "Offset(0x1000,0x1FFF)");
  add("virtual-disk",
      {Node(4, 9,
            {Le64(0x10000), Le64(0x1FFFF), GuidBytes("77AB535A-45FC-624B-5560-F7B281D1F96E"), Le16(0)})},
      "VirtualDisk(0x10000,0x1FFFF,0)");
  add("virtual-cd",
      {Node(4, 9,
            {Le64(0x10000), Le64(0x1FFFF), GuidBytes("3D5ABD30-4175-87CE-6D64-D2ADE523C4BB"), Le16(1)})},
      "VirtualCD(0x10000,0x1FFFF,1)");
  add("persistent-disk",
      {Node(4, 9, {Le64(1), Le64(2), GuidBytes("5CEA02C9-4D07-69D3-269F-4496FBE096F9"), Le16(0)})},
      "PersistentVirtualDisk(0x1,0x2,0)");
  add("persistent-cd",
      {Node(4, 9, {Le64(1), Le64(2), GuidBytes("08018188-42CD-BB48-100F-5387D53DED3D"), Le16(0)})},
      "PersistentVirtualCD(0x1,0x2,0)");
  add("ram-disk", {Node(4, 9, {Le64(1), Le64(2), GuidBytes(kGuid), Le16(3)})},
      "RamDisk(0x1,0x2,3,8BE4DF61-93CA-11D2-AA0D-00E098032B8C)");
  // BBS, instances, generic.
  add("bbs", {Node(5, 1, {Le16(2), Le16(0x100), Ascii("Disk0")})}, "BBS(HD,Disk0,0x100)");
  add("bbs-other", {Node(5, 1, {Le16(0x80), Le16(0), Ascii("X")})}, "BBS(0x80,X,0x0)");
  add("instances",
      {kAcpiRoot, Node(1, 1, {U8s({0, 1})}), EndInstance(), kAcpiRoot, Node(1, 1, {U8s({0, 2})})},
      "PciRoot(0x0)/Pci(0x1,0x0),PciRoot(0x0)/Pci(0x2,0x0)");
  add("generic-type", {Node(6, 1, {U8s({0xAA, 0xBB})})}, "Path(6,1,AABB)");
  add("generic-subtype", {Node(1, 0x7E, {U8s({1})})}, "HardwarePath(126,01)");
  add("boot-disk",
      {kAcpiRoot, Node(1, 1, {U8s({0, 0x1D})}), Node(3, 23, {Le32(1), Zeros(8)}),
       Node(4, 1, {Le32(1), Le64(0x800), Le64(0x100000), GuidBytes(kGpt), U8s({2, 2})}),
       Node(4, 4, {Utf16(u"\\EFI\\debian\\shimx64.efi")})},
      "PciRoot(0x0)/Pci(0x1D,0x0)/NVMe(0x1,00-00-00-00-00-00-00-00)/"
      "HD(1,GPT,0FC63DAF-8483-4772-8E79-3D69D8477DE4,0x800,0x100000)/\\EFI\\debian\\shimx64.efi");
  return c;
}

}  // namespace

const std::vector<CorpusPath> &DevicePathCorpus() {
  static const std::vector<CorpusPath> corpus = Build();
  return corpus;
}
