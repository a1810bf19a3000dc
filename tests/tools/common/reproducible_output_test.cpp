// Every tool, run twice on the same input, prints the same bytes, text and JSON: nothing of the
// host (an address, a temporary name) reaches a report.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/tools/common/tool_process.h"

namespace {

using tool_test::RunCommand;
using tool_test::ToolRun;

// A db of one signature list holding one SHA-256 digest that matches nothing.
std::vector<uint8_t> UnrelatedDigestDb() {
  static const uint8_t kCertSha256[16] = {0x26, 0x16, 0xC4, 0xC1, 0x4C, 0x50, 0x92, 0x40,
                                          0xAC, 0xA9, 0x41, 0xF9, 0x36, 0x93, 0x43, 0x28};
  std::vector<uint8_t> list(28 + 16 + 32, 0);
  memcpy(list.data(), kCertSha256, 16);
  const uint32_t listSize = static_cast<uint32_t>(list.size()), headerSize = 0, signatureSize = 48;
  memcpy(list.data() + 16, &listSize, 4);
  memcpy(list.data() + 20, &headerSize, 4);
  memcpy(list.data() + 24, &signatureSize, 4);
  for (size_t i = 44; i < list.size(); ++i) list[i] = static_cast<uint8_t>(i);
  return list;
}

// The tools' command lines on inputs of this tree and build; a tool or input missing from the
// build is left out.
std::vector<std::string> Commands() {
  std::vector<std::string> commands;
  const std::string source = TOOLS_SOURCE_DIR, out = TOOLS_OUT_DIR;
#ifdef DEVPATH_BINARY
  commands.push_back(std::string(DEVPATH_BINARY) + " vars " + source + "/scenarios/vars/efibootmgr_laptop");
  commands.push_back(std::string(DEVPATH_BINARY) + " text 02010c00d041030a000000007fff0400");
#endif
#ifdef AGENT_CONFIG_BINARY
  commands.push_back(std::string(AGENT_CONFIG_BINARY) + " show " + out + "/FlashAgentX64.dll");
#endif
#ifdef PFAT_INSPECT_BINARY
  commands.push_back(std::string(PFAT_INSPECT_BINARY) + " " + source + "/scenarios/laptop.json");
#endif
#ifdef SBCHECK_BINARY
  commands.push_back(std::string(SBCHECK_BINARY) + " " + out + "/BootManagerDxe.efi --db " +
                     tool_test::WriteTemporaryFile("unrelated.esl", UnrelatedDigestDb()));
#endif
  return commands;
}

TEST(ToolOutput, TwoRunsPrintTheSameBytes) {
  for (const std::string &command : Commands()) {
    for (const char *format : {"", " --json"}) {
      const ToolRun first = RunCommand(command + format), second = RunCommand(command + format);
      if (first.err.find("cannot read") != std::string::npos) continue;  // an input this build lacks
      EXPECT_FALSE(first.out.empty()) << command << format << "\n" << first.err;
      EXPECT_EQ(first.exit_code, second.exit_code) << command << format;
      EXPECT_TRUE(first.out == second.out && first.err == second.err) << command << format << "\n"
                                                                       << first.out.substr(0, 400);
    }
  }
}

}  // namespace
