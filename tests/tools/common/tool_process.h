// The host tools run as a user runs them: a process with its standard output and error captured.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tool_test {

struct ToolRun {
  int exit_code = -1;  // the exit status, or 128 + the signal that ended the process
  std::string out, err;
};

// Runs a shell command line (its arguments already quoted) and captures both streams.
ToolRun RunCommand(const std::string &command);

// The whole file as bytes in a string; empty when it cannot be read.
std::string ReadText(const std::filesystem::path &path);

// A path in the test temporary folder, unique to this process and `name`; the file there is
// removed when the process's tests end.
std::string TemporaryPath(const std::string &name);

// Writes `data` to TemporaryPath(name) and returns the path.
std::string WriteTemporaryFile(const std::string &name, const std::vector<uint8_t> &data);

}  // namespace tool_test
