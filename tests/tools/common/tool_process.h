// The host tools run as a user runs them: a process with its standard output and error captured.
#pragma once

#include <filesystem>
#include <string>

namespace tool_test {

struct ToolRun {
  int exit_code = -1;  // the exit status, or 128 + the signal that ended the process
  std::string out, err;
};

// Runs a shell command line (its arguments already quoted) and captures both streams.
ToolRun RunCommand(const std::string &command);

// The whole file as bytes in a string; empty when it cannot be read.
std::string ReadText(const std::filesystem::path &path);

}  // namespace tool_test
