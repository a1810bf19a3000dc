// The boot records as they come back from variables, over arbitrary bytes:
// - as a "FastBootOption" value (or the policy's LastBootRecord with its size): the decode never
//   looks past the value, and a record it accepts encodes again to the very same bytes;
// - as "LastBoot" at ready-to-boot: a value of exactly 38 bytes is counted up with the policy's
//   option number and its other bytes kept; any other is replaced by a record of the BootOrder;
// - as the Boot#### BootOrder names at ready-to-boot: a malformed or inactive option leaves no
//   record; a legacy one "LastBoot" alone; a UEFI one a "FastBootOption" that decodes and carries
//   the option's optional data, or nothing at all;
// - as the path list a BootNext category is read from;
// - as the recorded path the fast path compares a boot option's path with: the tail match ends
//   on any path, and a whole recorded path is its own tail.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "boot_manager/core/load_options/load_option_format.h"
#include "boot_manager/platform/boot_records/boot_next_category.h"
#include "boot_manager/platform/boot_records/boot_records_state.h"
#include "boot_manager/platform/boot_records/fast_boot_option_format.h"
#include "boot_manager/platform/boot_records/last_boot_record.h"
#include "boot_manager/platform/boot_records/last_boot_recorder.h"
#include "boot_manager/platform/fast_path/path_tail_match.h"
#include "firmware_support/services.h"
#include "fuzz/boot_manager/variable_store_stub.h"
#include "tools/devpath/host_pool.h"

namespace {

using Bytes = std::vector<uint8_t>;

// No devices: no partition, no Block I/O, no file system.
EFI_STATUS EFIAPI NoHandles(EFI_LOCATE_SEARCH_TYPE, const EFI_GUID *, void *, UINTN *, EFI_HANDLE **) {
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI NoDevice(const EFI_GUID *, EFI_DEVICE_PATH_PROTOCOL **, EFI_HANDLE *) {
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI CloseEvent(EFI_EVENT) {
  return EFI_SUCCESS;
}

EFI_RUNTIME_SERVICES gRuntime;
FastBootPolicy gPolicy;

void SetUpMachine() {
  InstallHostPool();
  gServices.BootServices->LocateHandleBuffer = NoHandles;
  gServices.BootServices->LocateDevicePath = NoDevice;
  gServices.BootServices->CloseEvent = CloseEvent;
  gRuntime = {};
  gRuntime.GetVariable = fuzz::StubGetVariable;
  gRuntime.SetVariable = fuzz::StubSetVariable;
  gServices.RuntimeServices = &gRuntime;
  gPolicy = {};
  gPolicy.LastBootOption = 0x4321;
  gBootRecords = {};
  gBootRecords.Policy = &gPolicy;
  fuzz::gVariables.clear();
}

// Boot0001 = a legacy option; BootOrder = {1}.
const Bytes kLegacyOption = {0x01, 0x00, 0x00, 0x00, 0x0D, 0x00, 'H',  0,    0,    0,    0x05, 0x01,
                             0x09, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x7F, 0xFF, 0x04, 0x00};

Bytes Slice(const void *data, size_t size) {
  const auto *bytes = static_cast<const uint8_t *>(data);
  return Bytes(bytes, bytes + size);
}

void AsFastBootOption(const Bytes &value) {
  FastBootOptionFields fields{};
  if (!DecodeFastBootOption(value.data(), value.size(), &fields)) return;
  if (FastBootOptionSize(fields.PathSize, fields.OptionalDataSize) != value.size()) std::abort();
  Bytes again(value.size());
  EncodeFastBootOption(fields.Path, fields.PathSize, fields.OptionalData, fields.OptionalDataSize,
                       again.data());
  if (again != value) std::abort();
}

void AsLastBoot(const Bytes &value) {
  SetUpMachine();
  fuzz::gVariables[u"LastBoot"] = value;
  fuzz::gVariables[u"BootOrder"] = {0x01, 0x00};
  fuzz::gVariables[u"Boot0001"] = kLegacyOption;
  RecordLastBoot(nullptr, nullptr);
  const Bytes &record = fuzz::gVariables[u"LastBoot"];
  if (record.size() != sizeof(LastBootRecord)) std::abort();
  Bytes expected;
  if (value.size() == sizeof(LastBootRecord)) {
    expected = value;
    uint32_t count;
    std::memcpy(&count, &value[7], 4);
    ++count;
    std::memcpy(&expected[7], &count, 4);
    expected[0] = 0x21;
    expected[1] = 0x43;
  } else {
    expected = Bytes(sizeof(LastBootRecord), 0);
    expected[0] = 0x01;
  }
  if (record != expected) std::abort();
  if (fuzz::gVariables.count(u"FastBootOption") != 0) std::abort();
}

void AsBootOption(const Bytes &option) {
  SetUpMachine();
  fuzz::gVariables[u"BootOrder"] = {0x01, 0x00};
  fuzz::gVariables[u"Boot0001"] = option;
  RecordLastBoot(nullptr, nullptr);
  LoadOptionFields fields{};
  const bool valid = DecodeLoadOption(option.data(), option.size(), &fields);
  const bool active = valid && (fields.Attributes & LOAD_OPTION_ACTIVE) != 0;
  const bool hasLastBoot = fuzz::gVariables.count(u"LastBoot") != 0;
  const bool hasFastBootOption = fuzz::gVariables.count(u"FastBootOption") != 0;
  if (!active) {
    if (hasLastBoot || hasFastBootOption) std::abort();
    return;
  }
  if (fields.FilePathList->Type == BBS_DEVICE_PATH) {
    if (!hasLastBoot || hasFastBootOption || fuzz::gVariables[u"LastBoot"][2] != 0) std::abort();
    return;
  }
  if (hasLastBoot != hasFastBootOption) std::abort();
  if (!hasFastBootOption) return;
  if (fuzz::gVariables[u"LastBoot"][2] != kLastBootFlagUefi) std::abort();
  const Bytes &record = fuzz::gVariables[u"FastBootOption"];
  FastBootOptionFields recorded{};
  if (!DecodeFastBootOption(record.data(), record.size(), &recorded)) std::abort();
  if (recorded.OptionalDataSize != fields.OptionalDataSize) std::abort();
  if (fields.OptionalDataSize != 0 &&
      std::memcmp(recorded.OptionalData, fields.OptionalData, fields.OptionalDataSize) != 0)
    std::abort();
}

void AsPathList(const Bytes &list) {
  const auto *path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(list.data());
  UINT16 type = 0;
  LeadingBbsDeviceType(list.empty() ? nullptr : path, list.size(), &type);
  const UINT16 category = ClassifyBootCategory(list.empty() ? nullptr : path, list.size());
  if (category != kNoBootCategory && !IsBbsCategory(category)) std::abort();
}

void AsRecordedPath(const Bytes &value) {
  FastBootOptionFields fields{};
  if (!DecodeFastBootOption(value.data(), value.size(), &fields)) return;
  // A path matches itself, unless it opens with an end node: then it has no tail to match
  // (an empty first instance), and no recorded boot follows it.
  if (fields.Path->Type != END_DEVICE_PATH_TYPE && !PathTailMatches(fields.Path, fields.Path)) std::abort();
  // The option paths a tail is compared with are valid paths too: the legacy option's.
  LoadOptionFields option{};
  if (!DecodeLoadOption(kLegacyOption.data(), kLegacyOption.size(), &option)) std::abort();
  PathTailMatches(fields.Path, option.FilePathList);
  PathTailMatches(option.FilePathList, fields.Path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Each use gets a copy of exactly the input's size: a read past it is reported.
  AsFastBootOption(Slice(data, size));
  AsLastBoot(Slice(data, size));
  AsBootOption(Slice(data, size));
  AsPathList(Slice(data, size));
  AsRecordedPath(Slice(data, size));
  fuzz::gVariables.clear();
  return 0;
}
