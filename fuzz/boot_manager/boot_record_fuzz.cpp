// The boot records as they come back from variables, over arbitrary bytes:
// - as a "FastBootOption" value (or the policy's LastBootRecord with its size): the decode never
//   looks past the value, and a record it accepts encodes again to the very same bytes;
// - as "LastBoot" at ready-to-boot: a value of exactly 38 bytes is counted up with the policy's
//   option number and its other bytes kept; any other is replaced by a record of the BootOrder;
// - as the Boot#### BootOrder names at ready-to-boot: a malformed or inactive option leaves no
//   record; a legacy one "LastBoot" alone; a UEFI one a "FastBootOption" that decodes and carries
//   the option's optional data, or nothing at all;
// - as the path list a BootNext category is read from.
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
#include "firmware_support/services.h"
#include "tools/devpath/host_pool.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Variables by name (the GUIDs do not overlap in name here).
std::map<std::u16string, Bytes> gStore;

EFI_STATUS EFIAPI StoreGet(const CHAR16 *Name, const EFI_GUID *, UINT32 *Attributes, UINTN *Size,
                           void *Data) {
  auto it = gStore.find(Name);
  if (it == gStore.end()) return EFI_NOT_FOUND;
  if (Attributes != nullptr) *Attributes = 7;
  if (*Size < it->second.size()) {
    *Size = it->second.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  *Size = it->second.size();
  if (!it->second.empty()) std::memcpy(Data, it->second.data(), it->second.size());
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI StoreSet(const CHAR16 *Name, const EFI_GUID *, UINT32, UINTN Size, const void *Data) {
  if (Size == 0) return gStore.erase(Name) != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
  const auto *bytes = static_cast<const uint8_t *>(Data);
  gStore[Name].assign(bytes, bytes + Size);
  return EFI_SUCCESS;
}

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
  gRuntime.GetVariable = StoreGet;
  gRuntime.SetVariable = StoreSet;
  gServices.RuntimeServices = &gRuntime;
  gPolicy = {};
  gPolicy.LastBootOption = 0x4321;
  gBootRecords = {};
  gBootRecords.Policy = &gPolicy;
  gStore.clear();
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
  gStore[u"LastBoot"] = value;
  gStore[u"BootOrder"] = {0x01, 0x00};
  gStore[u"Boot0001"] = kLegacyOption;
  RecordLastBoot(nullptr, nullptr);
  const Bytes &record = gStore[u"LastBoot"];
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
  if (gStore.count(u"FastBootOption") != 0) std::abort();
}

void AsBootOption(const Bytes &option) {
  SetUpMachine();
  gStore[u"BootOrder"] = {0x01, 0x00};
  gStore[u"Boot0001"] = option;
  RecordLastBoot(nullptr, nullptr);
  LoadOptionFields fields{};
  const bool valid = DecodeLoadOption(option.data(), option.size(), &fields);
  const bool active = valid && (fields.Attributes & LOAD_OPTION_ACTIVE) != 0;
  const bool hasLastBoot = gStore.count(u"LastBoot") != 0;
  const bool hasFastBootOption = gStore.count(u"FastBootOption") != 0;
  if (!active) {
    if (hasLastBoot || hasFastBootOption) std::abort();
    return;
  }
  if (fields.FilePathList->Type == BBS_DEVICE_PATH) {
    if (!hasLastBoot || hasFastBootOption || gStore[u"LastBoot"][2] != 0) std::abort();
    return;
  }
  if (hasLastBoot != hasFastBootOption) std::abort();
  if (!hasFastBootOption) return;
  if (gStore[u"LastBoot"][2] != kLastBootFlagUefi) std::abort();
  const Bytes &record = gStore[u"FastBootOption"];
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Each use gets a copy of exactly the input's size: a read past it is reported.
  AsFastBootOption(Slice(data, size));
  AsLastBoot(Slice(data, size));
  AsBootOption(Slice(data, size));
  AsPathList(Slice(data, size));
  gStore.clear();
  return 0;
}
