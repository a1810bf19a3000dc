// Directories, FIFOs, devices, pseudo-files and oversized files as the input of every tool: each
// is refused with exit 2 and the reason, through the one reader the tools share.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/tools/common/tool_process.h"
#include "tools/common/read_file.h"

namespace {

namespace fs = std::filesystem;
using tool_test::RunCommand;
using tool_test::ToolRun;

// The command lines of the tools with the input file in place of FILE; a tool missing from
// the build is left out.
std::vector<std::string> CommandsReading(const std::string &file) {
  std::vector<std::string> commands;
#ifdef DEVPATH_BINARY
  commands.push_back(std::string(DEVPATH_BINARY) + " text @" + file);
  commands.push_back(std::string(DEVPATH_BINARY) + " loadopt " + file);
#endif
#ifdef BOOTSIM_BINARY
  commands.push_back(std::string(BOOTSIM_BINARY) + " " + file);
#endif
#ifdef AGENT_CONFIG_BINARY
  commands.push_back(std::string(AGENT_CONFIG_BINARY) + " show " + file);
#endif
#ifdef FLASH_CHECK_BINARY
  commands.push_back(std::string(FLASH_CHECK_BINARY) + " --image " + file + " --flash " + file);
#endif
#ifdef PFAT_INSPECT_BINARY
  commands.push_back(std::string(PFAT_INSPECT_BINARY) + " " + file);
#endif
#ifdef SBCHECK_BINARY
  commands.push_back(std::string(SBCHECK_BINARY) + " " + file + " --db " + file);
#endif
  return commands;
}

struct OddFile {
  std::string path;
  std::string reason;  // what the refusal must say
};

class OddInputFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tool_test::TemporaryPath("odd_inputs");
    fs::create_directories(dir_);
    fifo_ = dir_ + "/fifo";
    ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_, fifo_;
};

TEST_F(OddInputFiles, EveryToolRefusesThemWithExitTwoAndTheReason) {
  const OddFile files[] = {
      {dir_, "a directory"},
      {fifo_, "a FIFO"},
      {"/dev/zero", "a character device"},
      {"/dev/null", "a character device"},
  };
  for (const OddFile &file : files) {
    for (const std::string &command : CommandsReading(file.path)) {
      // The bound only keeps a blocking tool from hanging the test run.
      const ToolRun run = RunCommand("timeout 60 " + command + " </dev/null");
      EXPECT_EQ(run.exit_code, 2) << command << "\n" << run.err;
      EXPECT_NE(run.err.find(file.path), std::string::npos) << command << "\n" << run.err;
      EXPECT_NE(run.err.find(file.reason), std::string::npos) << command << "\n" << run.err;
    }
  }
}

TEST(ReadFile, RefusesWhatIsNoRegularFileAndWhatExceedsTheLimit) {
  std::vector<uint8_t> data;
  std::string error;
  // A pseudo-file reports size 0: the read itself fails or stops at the limit.
  EXPECT_FALSE(tools::ReadFile("/proc/self/mem", data, error));
  EXPECT_NE(error.find("/proc/self/mem"), std::string::npos) << error;

  const std::string file = tool_test::WriteTemporaryFile("limit", std::vector<uint8_t>(100, 0x5A));
  EXPECT_TRUE(tools::ReadFile(file, data, error, 100)) << error;
  EXPECT_EQ(data, std::vector<uint8_t>(100, 0x5A));
  EXPECT_FALSE(tools::ReadFile(file, data, error, 99));
  EXPECT_NE(error.find("larger than 99 bytes"), std::string::npos) << error;

  // /proc files with contents but size 0 are read to their end, and still held to the limit.
  EXPECT_TRUE(tools::ReadFile("/proc/self/status", data, error)) << error;
  EXPECT_FALSE(data.empty());
  EXPECT_FALSE(tools::ReadFile("/proc/self/status", data, error, 8));
  EXPECT_NE(error.find("larger than 8 bytes"), std::string::npos) << error;

  EXPECT_FALSE(tools::ReadFile("/nonexistent/file", data, error));
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

#ifdef DEVPATH_BINARY
TEST(OddInputFilesDevpath, ProcSelfMemAndOversizedStandardInputAreBadInput) {
  ToolRun run = RunCommand(std::string(DEVPATH_BINARY) + " text @/proc/self/mem");
  EXPECT_EQ(run.exit_code, 2) << run.err;
  EXPECT_NE(run.err.find("/proc/self/mem"), std::string::npos) << run.err;
  run = RunCommand("head -c 100000000 /dev/zero | " + std::string(DEVPATH_BINARY) + " text @-");
  EXPECT_EQ(run.exit_code, 2) << run.err;
  EXPECT_NE(run.err.find("standard input: larger than"), std::string::npos) << run.err;
}
#endif

}  // namespace
