// Step 45 over Boot#### variables an operating system (or anything else) wrote: up to six
// options of arbitrary bytes, under upper- or lower-case names, named by a BootOrder that also
// lists a number with no variable, on a machine with one partition (the hard-drive node of one
// of the options, or none) whose file system holds every file or none, booted normally or
// resuming from hibernation. The step never reads past a variable, and afterwards:
// - every variable it did not delete is as it was, but for one OS option at most, which may be
//   rewritten into another valid OS option with a distribution's description;
// - it deleted malformed options, the firmware's own, and at most one OS option (the other
//   loader of the first option's partition), never both that and a rewrite;
// - BootOrder is unchanged, or is the old one without the numbers whose variable it deleted.
//
// Input: a flags byte (bit 0 resume from hibernation, bit 1 the file system holds every file),
// the index of the option that gives the partition (none when out of range), then per option a
// flags byte (bit 0 lower-case name), a 16-bit little-endian length and that many bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "boot_manager/core/entry/boot_manager_state.h"
#include "boot_manager/core/load_options/load_option_format.h"
#include "boot_manager/platform/os_loaders/loader_paths.h"
#include "boot_manager/platform/os_loaders/loader_tables.h"
#include "boot_manager/platform/os_loaders/stored_option_cleanup.h"
#include "firmware_support/memory.h"
#include "firmware_support/pool.h"
#include "firmware_support/services.h"
#include "firmware_support/uefi/hob.h"
#include "firmware_support/uefi/protocols/block_io.h"
#include "firmware_support/uefi/protocols/simple_file_system.h"
#include "fuzz/boot_manager/variable_store_stub.h"
#include "tools/devpath/host_pool.h"

namespace {

using Bytes = std::vector<uint8_t>;

inline constexpr size_t kMaxOptions = 6;
inline constexpr uint16_t kMissingNumber = 0x0040;

struct Machine {
  Bytes partitionPath;  // empty: no partition
  bool filesPresent = false;
  EFI_BLOCK_IO_MEDIA media{};
  EFI_BLOCK_IO_PROTOCOL blockIo{};
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL fileSystem{};
  EFI_FILE_PROTOCOL root{};
  EFI_FILE_PROTOCOL file{};
} gMachine;

EFI_HANDLE const kPartition = reinterpret_cast<EFI_HANDLE>(&gMachine);

EFI_STATUS EFIAPI LocatePartitions(EFI_LOCATE_SEARCH_TYPE, const EFI_GUID *Protocol, void *, UINTN *Count,
                                   EFI_HANDLE **Handles) {
  if (gMachine.partitionPath.empty() ||
      std::memcmp(Protocol, &EFI_BLOCK_IO_PROTOCOL_GUID, sizeof(EFI_GUID)) != 0)
    return EFI_NOT_FOUND;
  *Handles = static_cast<EFI_HANDLE *>(PoolAlloc(sizeof(EFI_HANDLE)));
  (*Handles)[0] = kPartition;
  *Count = 1;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PartitionProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, void **Interface) {
  if (Handle != kPartition || gMachine.partitionPath.empty()) return EFI_UNSUPPORTED;
  if (std::memcmp(Protocol, &EFI_BLOCK_IO_PROTOCOL_GUID, sizeof(EFI_GUID)) == 0) {
    *Interface = &gMachine.blockIo;
  } else if (std::memcmp(Protocol, &EFI_DEVICE_PATH_PROTOCOL_GUID, sizeof(EFI_GUID)) == 0) {
    *Interface = gMachine.partitionPath.data();
  } else if (std::memcmp(Protocol, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, sizeof(EFI_GUID)) == 0) {
    *Interface = &gMachine.fileSystem;
  } else {
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *, EFI_FILE_PROTOCOL **Root) {
  *Root = &gMachine.root;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OpenFile(EFI_FILE_PROTOCOL *, EFI_FILE_PROTOCOL **File, CHAR16 *, UINT64, UINT64) {
  if (!gMachine.filesPresent) return EFI_NOT_FOUND;
  *File = &gMachine.file;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CloseFile(EFI_FILE_PROTOCOL *) {
  return EFI_SUCCESS;
}

EFI_RUNTIME_SERVICES gRuntime;

void SetUpMachine() {
  InstallHostPool();
  gServices.BootServices->LocateHandleBuffer = LocatePartitions;
  gServices.BootServices->HandleProtocol = PartitionProtocol;
  gRuntime = {};
  gRuntime.GetVariable = fuzz::StubGetVariable;
  gRuntime.SetVariable = fuzz::StubSetVariable;
  gServices.RuntimeServices = &gRuntime;
  gMachine.media.LogicalPartition = TRUE;
  gMachine.media.MediaPresent = TRUE;
  gMachine.blockIo.Media = &gMachine.media;
  gMachine.fileSystem.OpenVolume = OpenVolume;
  gMachine.root.Open = OpenFile;
  gMachine.root.Close = CloseFile;
  gMachine.file.Close = CloseFile;
}

std::u16string OptionName(uint16_t number, bool lowerCase) {
  const char *digits = lowerCase ? "0123456789abcdef" : "0123456789ABCDEF";
  std::u16string name = u"Boot";
  for (int shift = 12; shift >= 0; shift -= 4) name += static_cast<char16_t>(digits[(number >> shift) & 0xF]);
  return name;
}

// A partition's path: a PCI node and the option's first hard-drive node.
Bytes PartitionPathFrom(const Bytes &option) {
  LoadOptionFields fields;
  if (!DecodeLoadOption(option.data(), option.size(), &fields)) return {};
  const HARDDRIVE_DEVICE_PATH *hd = FirstHardDriveNodeInList(fields.FilePathList, fields.FilePathListSize);
  if (hd == nullptr) return {};
  Bytes path = {HARDWARE_DEVICE_PATH, HW_PCI_DP, 6, 0, 0, 0x1D};
  const auto *bytes = reinterpret_cast<const uint8_t *>(hd);
  path.insert(path.end(), bytes, bytes + sizeof(HARDDRIVE_DEVICE_PATH));
  path[6 + 2] = sizeof(HARDDRIVE_DEVICE_PATH);
  path[6 + 3] = 0;
  path.insert(path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return path;
}

bool IsFirmwareOption(const Bytes &option) {
  LoadOptionFields fields;
  if (!DecodeLoadOption(option.data(), option.size(), &fields) || fields.OptionalDataSize < 4) return false;
  const uint32_t signature = ReadUnaligned32(fields.OptionalData);
  return signature == kFirmwareOptionSignature || signature == kGroupHeaderSignature;
}

bool HasLoaderDescription(const Bytes &option) {
  LoadOptionFields fields;
  if (!DecodeLoadOption(option.data(), option.size(), &fields)) return false;
  const std::u16string description(reinterpret_cast<const char16_t *>(fields.Description));
  for (const ShimGrubRow &row : ShimGrubTable)
    if (description == reinterpret_cast<const char16_t *>(row.Preferred.Description)) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = (SetUpMachine(), true);
  (void)ready;
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  const size_t partitionFrom = data[1];
  size_t at = 2;

  struct Stored {
    std::u16string name;
    uint16_t number;
    Bytes bytes;
  };
  std::vector<Stored> stored;
  while (stored.size() < kMaxOptions && at + 3 <= size) {
    const bool lowerCase = (data[at] & 1) != 0;
    const size_t length = std::min<size_t>(data[at + 1] | (data[at + 2] << 8), size - at - 3);
    at += 3;
    const uint16_t number = static_cast<uint16_t>(stored.size() + 0x0A);  // a letter digit: case matters
    stored.push_back({OptionName(number, lowerCase), number, Bytes(data + at, data + at + length)});
    at += length;
  }

  fuzz::gVariables.clear();
  Bytes order;
  for (const Stored &s : stored) {
    fuzz::gVariables[s.name] = s.bytes;
    order.push_back(static_cast<uint8_t>(s.number));
    order.push_back(static_cast<uint8_t>(s.number >> 8));
  }
  order.insert(order.begin() + (order.size() / 4) * 2, {kMissingNumber & 0xFF, kMissingNumber >> 8});
  fuzz::gVariables[u"BootOrder"] = order;
  gMachine.partitionPath =
      partitionFrom < stored.size() ? PartitionPathFrom(stored[partitionFrom].bytes) : Bytes{};
  gMachine.filesPresent = (flags & 2) != 0;
  gBootManager.BootMode = (flags & 1) != 0 ? BOOT_ON_S4_RESUME : BOOT_WITH_FULL_CONFIGURATION;

  FixUpStoredOptions();

  std::vector<uint16_t> deleted;  // valid options deleted: BootOrder loses exactly these
  size_t osDeleted = 0, rewritten = 0;
  for (const Stored &s : stored) {
    auto it = fuzz::gVariables.find(s.name);
    const bool valid = IsValidLoadOption(s.bytes.data(), s.bytes.size()) != FALSE;
    if (it == fuzz::gVariables.end()) {
      if (!valid) continue;
      deleted.push_back(s.number);
      if (!IsFirmwareOption(s.bytes)) ++osDeleted;
      continue;
    }
    if (!valid) std::abort();  // a malformed option is never left
    if (it->second == s.bytes) continue;
    // A rewrite gives a valid OS option of a distribution's preferred loader.
    if (IsFirmwareOption(s.bytes) || IsValidLoadOption(it->second.data(), it->second.size()) == FALSE ||
        IsFirmwareOption(it->second) || !HasLoaderDescription(it->second))
      std::abort();
    ++rewritten;
  }
  // The first option's other loader, or the first option rewritten: one of them at most.
  if (osDeleted + rewritten > 1) std::abort();
  for (const auto &[name, value] : fuzz::gVariables) {
    bool known = name == u"BootOrder";
    for (const Stored &s : stored) known = known || name == s.name;
    if (!known) std::abort();  // nothing is created
  }

  const auto after = fuzz::gVariables.find(u"BootOrder");
  Bytes expected;
  for (size_t i = 0; i + 1 < order.size(); i += 2) {
    const uint16_t number = static_cast<uint16_t>(order[i] | (order[i + 1] << 8));
    bool gone = false;
    for (uint16_t d : deleted) gone = gone || d == number;
    if (!gone) expected.insert(expected.end(), {order[i], order[i + 1]});
  }
  const Bytes &now = after == fuzz::gVariables.end() ? Bytes{} : after->second;
  if (now != order && now != expected) std::abort();
  return 0;
}
