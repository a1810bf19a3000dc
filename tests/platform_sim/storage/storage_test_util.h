// Shared pieces of the storage tests: a platform with the sample disk attached, walks through
// the file protocol, and text conversions.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "firmware_support/uefi/protocols/file_info.h"
#include "firmware_support/uefi/protocols/simple_file_system.h"
#include "platform_sim/platform.h"
#include "platform_sim/storage/disks.h"

namespace storage_test {

std::string Utf8(const std::u16string &text);
std::u16string Utf16(const std::string &utf8);

// The disk's device path in the tests: PciRoot(0)/Pci(0x17,0)/Sata(0,0xFFFF,0).
sim::DevicePathBytes SataDiskPath(UINT16 port = 0);

EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystemOf(sim::Platform &platform, EFI_HANDLE handle);

// One entry as a directory read through the file protocol returns it.
struct ProtocolEntry {
  std::string directory;  // "::/EFI/BOOT", as mdir names directories
  std::string name;
  bool isDirectory = false;
  uint64_t size = 0;
  bool operator==(const ProtocolEntry &) const = default;
};
std::ostream &operator<<(std::ostream &out, const ProtocolEntry &e);

// Every entry under the root, directory by directory in the order mdir -/ lists them (a
// directory's entries, then each subdirectory's), through Open/Read/Close only.
std::vector<ProtocolEntry> WalkThroughProtocol(EFI_FILE_PROTOCOL *root);

// The whole file at `path` read in pieces of `chunk` bytes; EFI status of the first failure.
EFI_STATUS ReadWholeFile(EFI_FILE_PROTOCOL *root, const std::u16string &path, size_t chunk,
                         std::vector<uint8_t> *out);

// The record GetInfo returns for `type`.
std::vector<uint8_t> GetInfoBytes(EFI_FILE_PROTOCOL *file, const EFI_GUID &type, EFI_STATUS *status);

}  // namespace storage_test
