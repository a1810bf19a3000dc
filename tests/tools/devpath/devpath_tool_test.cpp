// The devpath command line: outputs, JSON, and refusal of bad usage and bad input with exit 2.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "device_path_builder.h"

namespace {

struct ToolRun {
  int Status;
  std::string Out;
};

ToolRun RunDevpath(const std::string &args) {
  const std::string command = std::string(DEVPATH_BINARY) + " " + args + " 2>&1";
  FILE *pipe = popen(command.c_str(), "r");
  ToolRun run{-1, ""};
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) run.Out.append(buffer, n);
  const int status = pclose(pipe);
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

std::string Hex(const Bytes &b) {
  std::string out;
  char x[3];
  for (uint8_t v : b) snprintf(x, sizeof(x), "%02x", v), out += x;
  return out;
}

std::string WriteTemp(const std::string &name, const Bytes &data) {
  const std::string path = ::testing::TempDir() + "devpath_" + name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(data.data()), data.size());
  return path;
}

const Bytes kPath = PathOf({Node(2, 1, {Le32(0x0A0341D0), Le32(0)}), Node(1, 1, {U8s({0, 0x1F})}),
                            Node(3, 10, {GuidBytes("DFA66065-B419-11D3-9A2D-0090273FC14D")}),
                            Node(4, 2, {Le32(1), Le64(2), Le64(3)})});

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
  Bytes option = Le32(1);
  for (uint8_t x : Le16(static_cast<uint16_t>(kPath.size()))) option.push_back(x);
  for (uint8_t x : Utf16(u"debian")) option.push_back(x);
  option.insert(option.end(), kPath.begin(), kPath.end());
  option.push_back(0xAB);
  Bytes efivarfs = Le32(7);
  efivarfs.insert(efivarfs.end(), option.begin(), option.end());
  const std::string raw = WriteTemp("Boot0001.raw", option);
  const std::string var = WriteTemp("Boot0001-8be4df61-93ca-11d2-aa0d-00e098032b8c", efivarfs);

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
            std::string h = Hex(kPath);
            for (char &c : h) c = static_cast<char>(toupper(c));
            return h;
          }() +
          "\"}], \"optional_data\": \"AB\"}\n");
}

TEST(DevpathTool, RefusesBadUsageAndBadInputWithExit2) {
  Bytes truncated = kPath;
  truncated.resize(truncated.size() - 4);
  Bytes longEnd = kPath;
  longEnd[longEnd.size() - 2] = 5;
  longEnd.push_back(0);
  const std::string garbage = WriteTemp("garbage", U8s({1, 2, 3, 4, 5, 6, 7}));
  const struct {
    std::string Args;
    std::string Message;
  } cases[] = {
      {"", "no command given"},
      {"frobnicate", "unknown command"},
      {"text", "needs a device path"},
      {"text 7fff0400 --bogus", "unknown option --bogus"},
      {"text 7fff0400 7fff0400", "more than one"},
      {"text 7fff040", "odd number of hexadecimal digits"},
      {"text 7fff04zz", "not a hexadecimal digit"},
      {"text " + Hex(truncated), "without an end-of-path node"},
      {"text " + Hex(longEnd), "has length 5, not 4"},
      {"text 0101020000", "less than its 4-byte header"},
      {"text 01010c007fff0400", "is 12 bytes long but only 8 bytes are left"},
      {"text 7fff040000", "1 bytes follow the end-of-path node"},
      {"text @/nonexistent/file", "cannot read /nonexistent/file"},
      {"loadopt", "needs a FILE"},
      {"loadopt " + garbage, "malformed load option"},
  };
  for (const auto &c : cases) {
    const ToolRun run = RunDevpath(c.Args);
    EXPECT_EQ(run.Status, 2) << c.Args << "\n" << run.Out;
    EXPECT_NE(run.Out.find(c.Message), std::string::npos) << c.Args << "\n" << run.Out;
  }
  const ToolRun help = RunDevpath("--help");
  EXPECT_EQ(help.Status, 0);
  EXPECT_NE(help.Out.find("usage: devpath text"), std::string::npos);
}

}  // namespace
