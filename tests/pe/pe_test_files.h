// Where the loader tests find their images: Debian's signed EFI binaries, the project's .efi
// files and the EFI test applications, and what python3-pefile reads from a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim::test {

struct DebianBinary {
  const char *package;
  const char *path;
};
// shim-signed, grub-efi-amd64-signed and systemd-boot-efi, as installed by cmake/install-deps.sh.
extern const DebianBinary kDebianBinaries[3];

// Files the EFI build collects (FW_OUT_DIR): "BootManagerDxe.efi", "test_apps/ExitCodeApp.efi".
std::string EfiOutPath(const std::string &relative);

// Empty when the file cannot be read.
std::vector<uint8_t> ReadBinary(const std::string &path);

// The boot manager as the simulator loads it: the shipped BootManagerDxe.efi, or the host module
// in this build's driver directory wrapped as a host image. Empty, with the reason, when the
// build has not made it.
std::vector<uint8_t> BootManagerImage(bool realBinary, std::string *skipReason);

// python3-pefile's view of a file: one vector of numbers per "kind" line of pe_dump.py.
struct PefileView {
  std::vector<uint64_t> header;
  std::vector<std::vector<uint64_t>> directories;  // index, rva, size
  std::vector<std::string> sectionNames;
  std::vector<std::vector<uint64_t>> sections;     // rva, vsize, raw offset, raw size, characteristics
  std::vector<std::vector<uint64_t>> relocations;  // rva, type
  std::vector<uint64_t> hii;                       // rva, size of the "HII" resource, if any
  std::string error;                               // why it could not be read
};
PefileView ReadWithPefile(const std::string &path);

}  // namespace sim::test
