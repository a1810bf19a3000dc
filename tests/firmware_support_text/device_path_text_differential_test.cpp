// DevicePathToText against libefivar's formatter (efidp_format_device_path, Debian's
// libefivar 37), a converter no one here wrote. Upper-case hexadecimal is ours by design, so
// texts are compared with case folded. Where libefivar's form departs from the UEFI text
// forms, the difference is listed below with libefivar's text and our form is asserted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>

extern "C" {
#include <efivar/efivar.h>
}

#include "device_path_builder.h"
#include "device_path_corpus.h"
#include "firmware_support/device_path_text/device_path_text.h"
#include "firmware_support/pool.h"
#include "test_pool.h"

namespace {

std::string Ours(const Bytes &path) {
  CHAR16 *text =
      DevicePathToText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(path.data()), FALSE, TRUE);
  std::string out;
  for (const CHAR16 *c = text; c != nullptr && *c != 0; ++c) out += static_cast<char>(*c);
  PoolFree(text);
  return out;
}

// libefivar's text, formatted in a child process: the peer crashes on some nodes.
std::string Theirs(const Bytes &path) {
  int fds[2];
  if (pipe(fds) != 0) return "<pipe failed>";
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    // The peer's faults are expected here; keep the sanitizer's report of them out of the log.
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDERR_FILENO);
    static char buffer[65536];
    const ssize_t n =
        efidp_format_device_path(buffer, sizeof(buffer), reinterpret_cast<const_efidp>(path.data()),
                                 static_cast<ssize_t>(path.size()));
    const std::string out = n < 0 ? "<error>" : std::string(buffer);
    if (write(fds[1], out.data(), out.size()) < 0) _exit(2);
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char chunk[4096];
  ssize_t n;
  while ((n = read(fds[0], chunk, sizeof(chunk))) > 0) out.append(chunk, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<crashed>";
  return out;
}

std::string Folded(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// libefivar writes a file-path node as File(name); the UEFI text form is the name alone.
std::string WithoutFileWrapper(std::string s) {
  for (size_t at = 0; (at = s.find("File(", at)) != std::string::npos;) {
    const size_t close = s.find(')', at);
    if ((at != 0 && s[at - 1] != '/') || close == std::string::npos) {
      at += 5;
      continue;
    }
    s = s.substr(0, at) + s.substr(at + 5, close - at - 5) + s.substr(close + 1);
  }
  return s;
}

// Corpus paths where libefivar's text differs from the UEFI text form we print, with its text.
const std::map<std::string, std::string> kDesignedDifferences = {
    {"memory-mapped", "MemoryMapped(11,0xfed00000,0xfed003ff)"},  // decimal memory type
    {"bmc", "BMC(1,0xfed40000)"},
    {"parallel", "Acpi(0x040141d0,0x0)"},  // no ParallelPort short form
    {"acpi-pnp", "Acpi(0x0c0141d0,0x2)"},  // no PNP text for other PNP ids
    {"acpi-ex", "AcpiEx(HIDX,,U1)"},       // always the display form
    {"acpi-exp", "PciRoot(ABC)"},          // PciRoot even when not display-only
    {"acpi-exp-cid", "PciRoot(7)"},
    {"ata", "Ata(1,0,2)"},  // numbers instead of Primary/Secondary, Master/Slave
    {"ata-slave", "Ata(0,1,0)"},
    {"scsi", "SCSI(1,2)"},
    {"fibre", "Fibre(1122334455667788,9)"},
    {"fibre-ex", "Fibre(102030405060708,a0b0c0d0e0f1011)"},  // prints FibreEx as Fibre
    // SasEx: libefivar reads its fields at other offsets, past the node's end (what it prints
    // depends on the bytes there, and ASan in the child stops it), and names it "SAS".
    {"sas-ex", "*"},
    {"sas-ex-sata", "*"},
    {"sas-ex-expanders", "*"},
    {"sas-ex-reserved", "*"},
    {"nvme", "NVMe(0x1,01-02-03-04-05-06-07-08)"},  // EUI-64 bytes in stored order
    {"ufs", "UFS(1,0x02)"},
    {"sd", "SD(3)"},
    {"emmc", "eMMC(0)"},
    {"1394", "I1394(0x11223344556677)"},
    {"usb", "USB(2,0)"},
    {"usb-wwid", "UsbWwid(781,5581,1,SER)"},  // drops the serial's last character
    {"usb-wwid-empty", "<crashed>"},          // libefivar crashes on an empty serial
    {"unit", "Unit(5)"},
    {"usb-hid", "UsbHID(0x46d,0xc52b,1,2)"},
    {"usb-mass-storage", "UsbMassStorage(0x781,0x5581,6,80)"},
    {"usb-dfu", "UsbDeviceFirmwareUpdate(0x1234,0x5678,2)"},
    {"usb-class", "UsbClass(1234,5678,4,2)"},  // drops the class
    {"sata", "PciRoot(0x0)/Pci(0x17,0x0)/Sata(0,65535,0)"},
    {"i2o", "I2O(7)"},
    {"mac", "MAC(001122334455,1)"},
    {"ipv4", "IPv4(192.168.1.10:68192.168.1.1:67,11,0)"},  // its own address:port form
    {"ipv6", "IPv6([80fe:::100]:0<->[120:b80d:::200]:,6,1)"},
    {"infiniband", "Infiniband(00000001,8c2b0398e0000daa11d293ca8be4df61,2,3,4)"},
    {"flow-control", "UartFlowControl(Hardware)"},
    {"flow-control-xon", "UartFlowControl(XonXoff)"},
    {"sas", "SAS(5000c50012345678,0,1,NoTopology)"},
    {"iscsi", "iSCSI(iqn.2004-01.org:target,1,0x0,CRC32,CRC32,CHAP_UNI,TCP)"},
    {"iscsi-none", "iSCSI(t,0,0x1000000000000,None,None,None,Unknown)"},
    {"dns-ipv6", "Dns([120:b80d:::200])"},
    {"bluetooth", "Bluetooth(00:11:22:33:44:aa)"},
    {"wifi", "*"},  // the SSID as 32 colon-separated bytes
    {"bluetooth-le", "BluetoothLE(00:11:22:33:44:aa,1)"},
    {"cdrom", "CDROM(0,0x10,0x20)"},
    {"hd-mbr-short-signature", "HD(3,MBR,0xabcdef,0x3f,0x1000)"},  // we pad the signature to 8 digits
    {"fv", "FvVol(8be4df61-93ca-11d2-aa0d-00e098032b8c)"},
    {"bbs-other", "BBS(128,X,0x0)"},
    {"instances", "PciRoot(0x0)/Pci(0x1,0x0)"},  // stops at the end of the first instance
};

TEST(DevicePathTextDifferential, CorpusAgreesWithLibefivarExceptTheListedForms) {
  TestPool pool;
  for (const CorpusPath &c : DevicePathCorpus()) {
    const std::string ours = Ours(c.Path);
    const std::string theirs = Theirs(c.Path);
    EXPECT_EQ(ours, c.Expected) << c.Name;
    const auto listed = kDesignedDifferences.find(c.Name);
    if (listed == kDesignedDifferences.end()) {
      EXPECT_EQ(Folded(ours), Folded(WithoutFileWrapper(theirs))) << c.Name << ": libefivar gives " << theirs;
    } else {
      EXPECT_NE(Folded(ours), Folded(WithoutFileWrapper(theirs)))
          << c.Name << ": no longer differs, unlist it";
      if (listed->second != "*") EXPECT_EQ(theirs, listed->second) << c.Name;
    }
  }
}

// Random paths of the node types where both converters write the UEFI text form.
TEST(DevicePathTextDifferential, GeneratedPathsOfSharedFormsAgree) {
  TestPool pool;
  std::mt19937_64 random(20240611);
  auto u8 = [&] { return static_cast<uint8_t>(random()); };
  auto u32 = [&] { return static_cast<uint32_t>(random()); };
  auto guid = [&] {
    Bytes b(16);
    for (uint8_t &x : b) x = u8();
    return b;
  };
  auto name = [&] {
    std::u16string s = u"\\";
    const size_t n = 1 + random() % 24;
    for (size_t i = 0; i < n; ++i) s += static_cast<char16_t>(u"abcXYZ019_.\\"[random() % 12]);
    return s;
  };
  const std::vector<std::function<Bytes()>> makers = {
      [&] {
        return Node(1, 1, {U8s({static_cast<uint8_t>(u8() & 7), static_cast<uint8_t>(u8() & 31)})});
      },
      [&] { return Node(1, 2, {U8s({u8()})}); },
      [&] { return Node(1, 5, {Le32(u32())}); },
      [&] {
        return Node(1, 4, {guid(), Bytes(random() % 6, u8())});
      },
      [&] {
        return Node(2, 1, {Le32(0x0A0341D0), Le32(u32() % 16)});
      },
      [&] {
        return Node(2, 1, {Le32(0x0A0841D0), Le32(u32() % 16)});
      },
      [&] {
        return Node(2, 1, {Le32(0x050141D0), Le32(u32() % 4)});
      },
      [&] {
        return Node(2, 1, {Le32(u32() | 1), Le32(u32())});
      },
      [&] { return Node(2, 3, {Le32(u32())}); },
      [&] {
        return Node(3, 10, {guid(), Bytes(random() % 6, u8())});
      },
      [&] {
        return Node(3, 14, {Le32(0), Le64(9600 << (random() % 5)), U8s({8, 1, 1})});
      },
      [&] { return Node(3, 20, {Le16(static_cast<uint16_t>(random() % 4095))}); },
      [&] { return Node(3, 24, {Ascii("http://h" + std::to_string(random() % 1000) + "/b.efi", false)}); },
      [&] {
        return Node(4, 1,
                    {Le32(1 + random() % 8), Le64(random() % (1ull << 40)), Le64(random() % (1ull << 40)),
                     guid(), U8s({2, 2})});
      },
      [&] {
        return Node(4, 1,
                    {Le32(1 + random() % 4), Le64(63), Le64(u32()), Le32(u32() | 0x10000000), Zeros(12),
                     U8s({1, 1})});
      },
      [&] {
        return Node(4, 3, {guid(), Bytes(random() % 6, u8())});
      },
      [&] { return Node(4, 4, {Utf16(name())}); },
      [&] { return Node(4, 5, {guid()}); },
      [&] { return Node(4, 6, {guid()}); },
      [&] {
        return Node(4, 8, {Le32(0), Le64(u32()), Le64(u32())});
      },
      [&] {
        return Node(5, 1, {Le16(static_cast<uint16_t>(1 + random() % 6)), Le16(u8()), Ascii("Dev")});
      },
  };
  for (int i = 0; i < 400; ++i) {
    Bytes path;
    const size_t nodes = 1 + random() % 5;
    for (size_t n = 0; n < nodes; ++n) {
      const Bytes node = makers[random() % makers.size()]();
      path.insert(path.end(), node.begin(), node.end());
    }
    for (uint8_t x : EndOfPath()) path.push_back(x);
    const std::string theirs = Theirs(path);
    EXPECT_EQ(Folded(Ours(path)), Folded(WithoutFileWrapper(theirs)))
        << "path " << i << ": libefivar " << theirs;
  }
}

}  // namespace
