/*
 * Runs shell commands for the tests with both streams sent to files in a fresh folder, then reads
 * those files back and deletes the folder. Temporary paths given to tests go into one process-wide
 * list, which a global test environment unlinks after the last test.
 */
#include "tests/tools/common/tool_process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tool_test {

namespace fs = std::filesystem;

namespace {

// A function-local static is built on first use, so TemporaryPath also works during static
// initialisation.
std::vector<std::string> &TemporaryFiles() {
  static std::vector<std::string> files;
  return files;
}

class RemoveTemporaryFiles : public ::testing::Environment {
 public:
  void TearDown() override {
    for (const std::string &path : TemporaryFiles()) unlink(path.c_str());
  }
};
::testing::Environment *const gRemoveTemporaryFiles =
    ::testing::AddGlobalTestEnvironment(new RemoveTemporaryFiles);

}  // namespace

std::string TemporaryPath(const std::string &name) {
  // The same name gives the same path within a process, so a later write replaces the earlier
  // file.
  std::string path = ::testing::TempDir() + "tool_test_" + std::to_string(getpid()) + "_" + name;
  TemporaryFiles().push_back(path);
  return path;
}

std::string WriteTemporaryFile(const std::string &name, const std::vector<uint8_t> &data) {
  std::string path = TemporaryPath(name);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(data.data()), data.size());
  return path;
}

std::string ReadText(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

ToolRun RunCommand(const std::string &command) {
  std::string pattern = (fs::temp_directory_path() / "tool-run-XXXXXX").string();
  ToolRun run;
  if (mkdtemp(pattern.data()) == nullptr) return run;
  const fs::path dir = pattern, out = dir / "stdout", err = dir / "stderr";
  // The parentheses make the redirections cover the whole command line, even one like "a; b".
  const int status =
      std::system(("( " + command + " ) >'" + out.string() + "' 2>'" + err.string() + "'").c_str());
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = ReadText(out);
  run.err = ReadText(err);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return run;
}

}  // namespace tool_test
