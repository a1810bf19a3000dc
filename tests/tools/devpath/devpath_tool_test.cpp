// The devpath command line: outputs, JSON, and refusal of bad usage and bad input with exit 2.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "device_path_builder.h"

namespace {

struct ToolRun {
  int Status;
  std::string Out;
};

// Runs the line through the shell with standard error merged into standard output, so Out holds
// error messages as well as results and a test can look for either in one string.
ToolRun RunCommandLine(const std::string &command_line) {
  const std::string command = command_line + " 2>&1";
  FILE *pipe = popen(command.c_str(), "r");
  ToolRun run{-1, ""};
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) run.Out.append(buffer, n);
  // pclose waits for the child and gives its wait status. Reading to the end of the stream first
  // keeps a child with much output from blocking on a full pipe.
  const int status = pclose(pipe);
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// The first argument is taken by value, so the caller's bytes stay as they were.
Bytes Concat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

ToolRun RunDevpath(const std::string &args) {
  return RunCommandLine(std::string(DEVPATH_BINARY) + " " + args);
}

// Lowercase digits without separators, two per byte: {0x7F, 0xFF} becomes "7fff". The buffer holds
// two digits and the terminating 0, and the comma keeps the append inside the loop body.
std::string Hex(const Bytes &b) {
  std::string out;
  char x[3];
  for (uint8_t v : b) snprintf(x, sizeof(x), "%02x", v), out += x;
  return out;
}

// The stream is a temporary that is closed at the end of its statement, so the data is in the file
// before a tool is started on it. Writing the same name again replaces the contents.
std::string WriteTemp(const std::string &name, const Bytes &data) {
  const std::string path = ::testing::TempDir() + "devpath_" + name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(data.data()), data.size());
  return path;
}

// One node of each of four kinds: ACPI, PCI, vendor messaging and CD-ROM. The PCI node stores the
// function before the device, so the bytes 0, 0x1F print as Pci(0x1F,0x0). PathOf closes the path
// with the 4-byte end node.
const Bytes kPath = PathOf({Node(2, 1, {Le32(0x0A0341D0), Le32(0)}), Node(1, 1, {U8s({0, 0x1F})}),
                            Node(3, 10, {GuidBytes("DFA66065-B419-11D3-9A2D-0090273FC14D")}),
                            Node(4, 2, {Le32(1), Le64(2), Le64(3)})});

// Each option changes one thing in the text: --display-only drops the CD-ROM start and size,
// --no-shortcuts prints the VT100 GUID in full. The JSON size counts headers and the end node:
// four characters and their terminator take 10 bytes, plus a 4-byte header and a 4-byte end node,
// 18 in all. A path of the end node alone is valid and has empty text.
TEST(DevpathTool, PrintsTextWithTheRequestedForms) {
  const std::string file = WriteTemp("path.bin", kPath);
  const struct {
    std::string Args;
    std::string Out;
  } cases[] = {
      {"text " + Hex(kPath), "PciRoot(0x0)/Pci(0x1F,0x0)/VenVt100()/CDROM(0x1,0x2,0x3)\n"},
      {"text @" + file + " --display-only", "PciRoot(0x0)/Pci(0x1F,0x0)/VenVt100()/CDROM(0x1)\n"},
      {"text 0x" + Hex(kPath) + " --no-shortcuts",
       "PciRoot(0x0)/Pci(0x1F,0x0)/VenMsg(DFA66065-B419-11D3-9A2D-0090273FC14D)/CDROM(0x1,0x2,0x3)\n"},
      {"text '7f ff 04 00' --json",
       "{\"text\": \"\", \"size\": 4, \"display_only\": false, \"allow_shortcuts\": true}\n"},
      {"text " + Hex(PathOf({Node(4, 4, {Utf16(u"\\a\"b")})})) + " --json",
       "{\"text\": \"\\\\a\\\"b\", \"size\": 18, \"display_only\": false, \"allow_shortcuts\": true}\n"},
  };
  for (const auto &c : cases) {
    const ToolRun run = RunDevpath(c.Args);
    EXPECT_EQ(run.Status, 0) << c.Args << "\n" << run.Out;
    EXPECT_EQ(run.Out, c.Out) << c.Args;
  }
}

TEST(DevpathTool, DecodesLoadOptions) {
  // The option is built field by field: 32-bit attributes, the 16-bit byte length of the path
  // list, the terminated UCS-2 description, the path list, then optional data up to the end. The
  // length has to count the end node, or the decoder would take it for optional data.
  Bytes option = Le32(1);
  for (uint8_t x : Le16(static_cast<uint16_t>(kPath.size()))) option.push_back(x);
  for (uint8_t x : Utf16(u"debian")) option.push_back(x);
  option.insert(option.end(), kPath.begin(), kPath.end());
  // A single byte above ASCII cannot be read as text, so the JSON below expects null for the text
  // and its encoding.
  option.push_back(0xAB);
  // An efivarfs file starts with the 32-bit variable attributes, before the variable's data. 7 is
  // non-volatile, boot-service and runtime access.
  Bytes efivarfs = Le32(7);
  efivarfs.insert(efivarfs.end(), option.begin(), option.end());
  const std::string raw = WriteTemp("Boot0001.raw", option);
  const std::string var = WriteTemp("Boot0001-8be4df61-93ca-11d2-aa0d-00e098032b8c", efivarfs);

  // No argument says which form the file has; the tool tells raw from efivarfs itself, and the
  // format field shows its choice.
  ToolRun run = RunDevpath("loadopt " + raw);
  EXPECT_EQ(run.Status, 0) << run.Out;
  EXPECT_EQ(run.Out,
            "format: raw\nattributes: 0x00000001 (ACTIVE BOOT)\ndescription: debian\n"
            "path 0: PciRoot(0x0)/Pci(0x1F,0x0)/VenVt100()/CDROM(0x1,0x2,0x3)\noptional data: 1 bytes: AB\n");
  run = RunDevpath("loadopt " + var + " --json");
  EXPECT_EQ(run.Status, 0) << run.Out;
  EXPECT_EQ(
      run.Out,
      "{\"format\": \"efivarfs\", \"variable_attributes\": 7, \"attributes\": 1, \"attribute_names\": "
      "[\"ACTIVE\", \"BOOT\"], \"description\": \"debian\", \"file_paths\": [{\"text\": "
      "\"PciRoot(0x0)/Pci(0x1F,0x0)/VenVt100()/CDROM(0x1,0x2,0x3)\", \"hex\": \"" +
          [&] {
            // The tool prints the path bytes in uppercase, while Hex writes lowercase.
            std::string h = Hex(kPath);
            for (char &c : h) c = static_cast<char>(toupper(c));
            return h;
          }() +
          "\"}], \"optional_data\": \"AB\", \"optional_data_text\": null, \"optional_data_encoding\": "
          "null}\n");

  // A loader's command line in UCS-2 is shown as text beside the hexadecimal.
  Bytes linux = option;
  // The 0xAB byte has to go first: left in front of the command line, it would make the length odd
  // and shift every UCS-2 unit by one byte.
  linux.pop_back();
  for (uint8_t x : Utf16(u"root=/dev/sda2 quiet", false)) linux.push_back(x);
  run = RunDevpath("loadopt " + WriteTemp("Boot0002.raw", linux));
  EXPECT_EQ(run.Status, 0) << run.Out;
  EXPECT_NE(run.Out.find("\noptional data text (UCS-2): root=/dev/sda2 quiet\n"), std::string::npos)
      << run.Out;
  run = RunDevpath("loadopt " + WriteTemp("Boot0002.raw", linux) + " --json");
  EXPECT_NE(
      run.Out.find("\"optional_data_text\": \"root=/dev/sda2 quiet\", \"optional_data_encoding\": \"UCS-2\""),
      std::string::npos)
      << run.Out;
}

// A whole efivarfs directory listed as efibootmgr -v lists it. Debian's efibootmgr reads the
// same directory (EFIVARFS_PATH) as the reference for everything but the device-path text,
// which is the firmware's own here.
class DevpathVars : public ::testing::Test {
 protected:
  // The process id keeps parallel runs apart. The folder is emptied first because a run that was
  // killed may have left files under the same id, and a stray file would change the listing.
  void SetUp() override {
    dir_ = ::testing::TempDir() + "devpath_vars_" + std::to_string(getpid());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Writes a variable as efivarfs shows it: a file called Name-GUID under the global variable
  // GUID, holding the attributes and then the data.
  void Variable(const std::string &name, const Bytes &data, uint32_t attributes = 7) {
    Bytes file = Le32(attributes);
    file.insert(file.end(), data.begin(), data.end());
    std::ofstream(dir_ + "/" + name + "-8be4df61-93ca-11d2-aa0d-00e098032b8c", std::ios::binary)
        .write(reinterpret_cast<const char *>(file.data()), file.size());
  }
  // Builds the data of a Boot#### or Driver#### variable. The path must already carry its end
  // node, since the length field is taken from its size; Variable puts the efivarfs attributes in
  // front.
  static Bytes Option(uint32_t attributes, const std::u16string &description, const Bytes &path,
                      const Bytes &optional = {}) {
    Bytes b = Le32(attributes);
    for (uint8_t x : Le16(static_cast<uint16_t>(path.size()))) b.push_back(x);
    for (uint8_t x : Utf16(description)) b.push_back(x);
    b.insert(b.end(), path.begin(), path.end());
    b.insert(b.end(), optional.begin(), optional.end());
    return b;
  }
  // Little-endian 16-bit values, the form of BootOrder and the other numeric variables: {1, 0, 2}
  // becomes 01 00 00 00 02 00.
  static Bytes U16s(std::initializer_list<uint16_t> values) {
    Bytes b;
    for (uint16_t v : values)
      for (uint8_t x : Le16(v)) b.push_back(x);
    return b;
  }
  std::string dir_;
};

// The variables cover each kind of line in the listing. Entries come out by number, not in
// BootOrder's order, which is 1, 0, 2 here.
TEST_F(DevpathVars, ListsTheBootVariablesAsEfibootmgrDoes) {
  const Bytes pci = Concat(Node(2, 1, {Le32(0x0A0341D0), Le32(0)}), Node(1, 1, {U8s({0, 0x1D})}));
  // Node adds no end node, so the shared PCI prefix can be extended with a file node before the
  // path is closed. An empty name leaves the prefix alone.
  auto path = [&](const std::u16string &file) {
    Bytes p = pci;
    if (!file.empty()) p = Concat(p, Node(4, 4, {Utf16(file)}));
    return Concat(p, Node(0x7F, 0xFF));
  };
  Variable("BootCurrent", U16s({1}));
  Variable("BootNext", U16s({2}));
  Variable("Timeout", U16s({5}));
  Variable("BootOrder", U16s({1, 0, 2}));
  Variable("Boot0000", Option(1, u"Windows Boot Manager", path(u"\\EFI\\Microsoft\\Boot\\bootmgfw.efi")));
  Variable("Boot0001", Option(1, u"debian", path(u"\\vmlinuz"), Utf16(u"root=/dev/sda2 quiet", false)));
  // Attributes 0 lack the active bit, so a space stands where the other entries have a star.
  Variable("Boot0002", Option(0, u"Inactive", path(u""), Ascii("ASCII text", false)));
  // 9 is ACTIVE (1) plus HIDDEN (8). The bytes 01 02 FF are not text, so they are listed as
  // 0x0102FF.
  Variable("Boot0003", Option(9, u"Hidden", path(u""), U8s({1, 2, 0xFF})));
  // The name has a GUID but "00zz" is not a hexadecimal number, so the entry is neither listed nor
  // reported as skipped.
  Variable("Boot00zz", Option(1, u"not a number", path(u"")));  // no load option
  Variable("Driver0000", Option(1, u"a driver", path(u"\\drv.efi")));
  Variable("DriverOrder", U16s({0}));
  // Without a GUID in its name the file is no variable, and the listing ends by naming it as
  // skipped.
  std::ofstream(dir_ + "/README") << "x";

  const ToolRun run = RunDevpath("vars " + dir_);
  ASSERT_EQ(run.Status, 0) << run.Out;
  EXPECT_EQ(
      run.Out,
      "BootNext: 0002\nBootCurrent: 0001\nTimeout: 5 seconds\nBootOrder: 0001,0000,0002\nDriverOrder: 0000\n"
      "Boot0000* Windows Boot Manager\tPciRoot(0x0)/Pci(0x1D,0x0)/\\EFI\\Microsoft\\Boot\\bootmgfw.efi\n"
      "Boot0001* debian\tPciRoot(0x0)/Pci(0x1D,0x0)/\\vmlinuz\troot=/dev/sda2 quiet\n"
      "Boot0002  Inactive\tPciRoot(0x0)/Pci(0x1D,0x0)\tASCII text\n"
      "Boot0003* Hidden\tPciRoot(0x0)/Pci(0x1D,0x0)\t0x0102FF\n"
      "Driver0000* a driver\tPciRoot(0x0)/Pci(0x1D,0x0)/\\drv.efi\n"
      "skipped, not named Name-GUID: README\n");

  // The peer: the same lines up to each device path (efibootmgr leaves out the drivers).
  const ToolRun peer = RunCommandLine("EFIVARFS_PATH=" + dir_ + "/ efibootmgr -v");
  // 127 is the shell's status for a command it cannot find.
  if (peer.Status == 127) GTEST_SKIP() << "efibootmgr is not installed";
  ASSERT_EQ(peer.Status, 0) << peer.Out;
  // Keeps each line up to its first tab, where the device path starts: "Boot0001* debian" remains
  // of the Boot0001 line. A line without a tab is kept whole, because substr accepts npos as the
  // length.
  auto heads = [](const std::string &text, bool drivers) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("Driver", 0) == 0 && !drivers) continue;
      if (line.rfind("skipped", 0) == 0) continue;
      lines.push_back(line.substr(0, line.find('\t')));
    }
    return lines;
  };
  std::vector<std::string> ours = heads(run.Out, false);
  ours.erase(std::remove(ours.begin(), ours.end(), "DriverOrder: 0000"), ours.end());
  EXPECT_EQ(ours, heads(peer.Out, false));

  const ToolRun json = RunDevpath("vars " + dir_ + " --json");
  ASSERT_EQ(json.Status, 0) << json.Out;
  // JSON gives the numbers as integers, where the text report has four hexadecimal digits.
  EXPECT_NE(json.Out.find("\"boot_current\": 1, \"boot_next\": 2, \"timeout\": 5, \"boot_order\": [1, 0, 2]"),
            std::string::npos)
      << json.Out;
  EXPECT_NE(json.Out.find("\"attribute_names\": [\"ACTIVE\", \"HIDDEN\", \"BOOT\"]"), std::string::npos)
      << json.Out;
  EXPECT_NE(json.Out.find("\"optional_data_text\": \"root=/dev/sda2 quiet\""), std::string::npos) << json.Out;
  EXPECT_NE(json.Out.find("\"skipped\": [\"README\"]"), std::string::npos) << json.Out;
}

// One bad variable must not hide the others: Timeout is still printed, while the exit status
// becomes 2.
TEST_F(DevpathVars, MalformedVariablesAreListedAndExitTwo) {
  // Three bytes hold one 16-bit number and half of another.
  Variable("BootOrder", U8s({1, 0, 2}));
  // Attributes 1 and a path list length of 4, then nothing: the data ends where the description
  // should start.
  Variable("Boot0000", U8s({1, 0, 0, 0, 4, 0}));
  Variable("Timeout", U16s({3}));
  const ToolRun run = RunDevpath("vars " + dir_);
  EXPECT_EQ(run.Status, 2) << run.Out;
  EXPECT_NE(run.Out.find("Timeout: 3 seconds\n"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("malformed: Boot0000: malformed load option: the description is not terminated"),
            std::string::npos)
      << run.Out;
  EXPECT_NE(run.Out.find("malformed: BootOrder: 3 bytes, not a whole number of UINT16"), std::string::npos)
      << run.Out;
  // A folder that does not exist also gives 2.
  EXPECT_EQ(RunDevpath("vars " + dir_ + "/absent").Status, 2);
  EXPECT_NE(RunDevpath("vars").Out.find("DIR is required"), std::string::npos);
}

// Each case breaks one rule of the command line or of the input. The messages are matched as
// substrings of the merged output, so wording around them may change.
TEST(DevpathTool, RefusesBadUsageAndBadInputWithExit2) {
  Bytes truncated = kPath;
  // Cuts off exactly the 4-byte end node, leaving the other nodes whole.
  truncated.resize(truncated.size() - 4);
  Bytes longEnd = kPath;
  // The end node is 7F FF 04 00, so this byte is the low half of its length. The byte added next
  // makes the claimed 5 bytes present; the length itself is then the only thing wrong.
  longEnd[longEnd.size() - 2] = 5;
  longEnd.push_back(0);
  // Read as an option, this has attributes from the first four bytes, a list length of 0x0605 from
  // the next two, and one byte left for everything else.
  const std::string garbage = WriteTemp("garbage", U8s({1, 2, 3, 4, 5, 6, 7}));
  const struct {
    std::string Args;
    std::string Message;
  } cases[] = {
      {"", "a command (text, loadopt or vars) is required"},
      {"frobnicate", "not expected: frobnicate"},
      {"text", "PATH is required"},
      {"text 7fff0400 --bogus", "not expected: --bogus"},
      {"text 7fff0400 7fff0400", "not expected: 7fff0400"},
      {"text 7fff040", "odd number of hexadecimal digits"},
      {"text 7fff04zz", "not a hexadecimal digit"},
      {"text " + Hex(truncated), "without an end-of-path node"},
      {"text " + Hex(longEnd), "has length 5, not 4"},
      {"text 0101020000", "less than its 4-byte header"},
      {"text 01010c007fff0400", "is 12 bytes long but only 8 bytes are left"},
      {"text 7fff040000", "1 bytes follow the end-of-path node"},
      {"text @/nonexistent/file", "cannot read /nonexistent/file"},
      {"loadopt", "FILE is required"},
      {"loadopt " + garbage, "malformed load option"},
  };
  // In the hexadecimal cases bytes 2 and 3 of a node are its length: 0101020000 claims 2 bytes,
  // below the header size, and 01010c007fff0400 claims 12 where the input has 8.
  for (const auto &c : cases) {
    const ToolRun run = RunDevpath(c.Args);
    EXPECT_EQ(run.Status, 2) << c.Args << "\n" << run.Out;
    EXPECT_NE(run.Out.find(c.Message), std::string::npos) << c.Args << "\n" << run.Out;
  }
  // Asking for help succeeds, unlike giving no command, which exits 2 in the cases above.
  const ToolRun help = RunDevpath("--help");
  EXPECT_EQ(help.Status, 0);
  EXPECT_NE(help.Out.find("Usage: devpath [OPTIONS] [SUBCOMMAND]"), std::string::npos);
}

}  // namespace
