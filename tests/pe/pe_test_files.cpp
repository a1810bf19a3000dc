/*
 * Locates the images the loader tests use, under directories fixed at compile time, and turns a
 * dump tool's text output into numbers that tests can compare. Trouble comes back in the results
 * instead of failing a test: an unreadable file gives an empty vector, a failed dump fills the
 * error field, and an unbuilt boot manager gives an empty image with a reason to skip.
 */
#include "tests/pe/pe_test_files.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform_sim/boot/image_format.h"

namespace sim::test {

const DebianBinary kDebianBinaries[3] = {
    {"shim-signed", "/usr/lib/shim/shimx64.efi.signed"},
    {"grub-efi-amd64-signed", "/usr/lib/grub/x86_64-efi-signed/grubx64.efi.signed"},
    {"systemd-boot-efi", "/usr/lib/systemd/boot/efi/systemd-bootx64.efi"},
};

std::string EfiOutPath(const std::string &relative) {
  return std::string(FW_EFI_OUT_DIR) + "/" + relative;
}

std::vector<uint8_t> ReadBinary(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

PefileView ReadWithPefile(const std::string &path) {
  PefileView view;
  const std::string command = std::string(FW_PE_DUMP) + " '" + path + "' 2>&1";
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    view.error = "cannot run " + command;
    return view;
  }
  std::string output;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) != 0) output.append(buffer, got);
  // The pipe is drained before pclose, which waits for the tool and returns its exit status.
  // stderr shares the pipe, so the error can quote the tool's own message.
  if (pclose(pipe) != 0) {
    view.error = command + " failed: " + output.substr(0, 400);
    return view;
  }
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    std::vector<uint64_t> numbers;
    if (kind == "section") {
      std::string name;
      fields >> name;
      // A nameless section has to be written as "-": >> skips blanks, so an empty field would make
      // the rva the name.
      view.sectionNames.push_back(name == "-" ? "" : name);
    }
    // Numbers must be decimal; reading stops at the first field that is not, so "0x10" would yield
    // just 0.
    uint64_t n;
    while (fields >> n) numbers.push_back(n);
    if (kind == "header") view.header = numbers;
    if (kind == "directory") view.directories.push_back(numbers);
    if (kind == "section") view.sections.push_back(numbers);
    if (kind == "relocation") view.relocations.push_back(numbers);
    if (kind == "hii") view.hii = numbers;
  }
  return view;
}

std::vector<uint8_t> BootManagerImage(bool realBinary, std::string *skipReason) {
  if (realBinary) {
    const std::string path = EfiOutPath("BootManagerDxe.efi");
    std::vector<uint8_t> image = ReadBinary(path);
    if (image.empty()) *skipReason = "no " + path + " (make build-efi)";
    return image;
  }
  const std::string path = std::string(FW_HOST_DRIVER_DIR) + "/BootManagerDxe.so";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    *skipReason = "no host module of the boot manager in this build";
    return {};
  }
  return MakeHostImage(kSubsystemBootServiceDriver, path, "BootManagerEntryPoint");
}

}  // namespace sim::test
