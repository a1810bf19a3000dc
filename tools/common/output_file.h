// How the tools write an output file: whole or not at all (a temporary file beside it, then a
// rename), and only over what a rename may replace.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tools {

// Where an output is written and with which mode. The rename replaces whatever is at the path,
// so only an absent path or a regular file may be there: a device node or a directory is
// refused, a symlink is followed so that its target is what changes, and an existing file keeps
// its mode (a read-only one is refused, not replaced).
struct OutputFile {
  std::string path;  // the file the rename replaces
  mode_t mode;
};

// `absentMode`: the mode of a file that does not exist yet. Nothing when refused, with the
// reason in `error` ("cannot write PATH: ...").
std::optional<OutputFile> ResolveOutput(const std::string &out, mode_t absentMode, std::string &error);

// Writes `data` to a temporary file beside `out.path` and renames it over `out.path`; on failure
// the path is as it was.
bool WriteWhole(const OutputFile &out, const std::vector<uint8_t> &data, std::string &error);

// The mode a new file gets: read and write for all, less the umask.
mode_t NewFileMode();

}  // namespace tools
