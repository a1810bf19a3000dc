// Reading a whole input file on the host, with errors a user can act on: the files a scenario
// names (certificates, images, test applications) and every tool's own input files.
//
// Every input file is read through here, so that a directory, a FIFO, a device or a
// pseudo-file that never ends is refused with its reason instead of blocking, aborting or
// reading until memory runs out.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace sim {

// Size limits that fit the formats the tools read; a larger file is refused as not one.
inline constexpr uint64_t kTextFileLimit = 1ull << 20;          // a configuration or option text
inline constexpr uint64_t kScenarioFileLimit = 256ull << 20;    // a scenario (JSON), variables and all
inline constexpr uint64_t kDevicePathFileLimit = 64ull << 20;   // a device path or load option
inline constexpr uint64_t kImageFileLimit = 1ull << 30;         // an image, a flash part, a DLL
inline constexpr uint64_t kCertificateFileLimit = 16ull << 20;  // a certificate or signature database

// Reads the regular file at `path` into `data`, refusing anything else (directories, FIFOs,
// devices) and files larger than `limit` bytes. On failure `error` says why ("cannot read PATH:
// ...") and false is returned. The file is opened without blocking, so a FIFO is refused, not
// waited on.
bool ReadFile(const std::string &path, std::vector<uint8_t> &data, std::string &error,
              uint64_t limit = kImageFileLimit);

// Reads standard input to its end (a pipe or a file), refusing more than `limit` bytes.
bool ReadStandardInput(std::vector<uint8_t> &data, std::string &error, uint64_t limit);

}  // namespace sim
