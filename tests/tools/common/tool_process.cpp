#include "tests/tools/common/tool_process.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tool_test {

namespace fs = std::filesystem;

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
