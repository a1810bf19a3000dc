// Where the simulated core reports calls that a real firmware core would reject or that would
// corrupt it (freeing a block twice, a handle that does not exist, ...). Tests assert the log
// stays empty; with FW_SIM_STRICT=1 in the environment the first report aborts the process so
// that the offending call is on the stack.
#pragma once

#include <string>
#include <vector>

namespace sim {

class MisuseLog {
 public:
  MisuseLog();

  // Records one line: the service, then what was wrong.
  void Report(const std::string &service, const std::string &what);

  const std::vector<std::string> &Lines() const { return lines_; }
  bool Empty() const { return lines_.empty(); }
  void Clear() { lines_.clear(); }
  // All lines joined, one per line, for test failure messages.
  std::string Text() const;

 private:
  std::vector<std::string> lines_;
  bool strict_ = false;
};

}  // namespace sim
