/*
 * Connects the bare function pointers of an EFI_RUNTIME_SERVICES table to one C++ object. Those
 * functions carry no context argument, so the thunks find their RuntimeServices through g_active,
 * which InstallInto sets and the destructor clears. Variable calls go on to the VariableStore,
 * time comes from the virtual clock, and a reset is logged, offered to the handler and then thrown
 * as PlatformReset. InstallInto must run before a forwarding thunk is called, and the instance
 * must outlive such calls.
 */
#include "platform_sim/variables/runtime_services.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform_sim/platform.h"

namespace sim {

namespace {

// Not owned. A later InstallInto on another instance simply takes over, and tables filled earlier
// then reach that instance too.
RuntimeServices *g_active = nullptr;

// Aborts rather than returning an error, so the forwarding thunks can use the reference without a
// check of their own.
RuntimeServices &Active() {
  if (g_active == nullptr) {
    std::fprintf(stderr, "sim: a runtime service was called with no RuntimeServices installed\n");
    std::abort();
  }
  return *g_active;
}

EFI_STATUS EFIAPI GetTimeThunk(EFI_TIME *time, EFI_TIME_CAPABILITIES *capabilities) {
  return Active().GetTime(time, capabilities);
}

// This thunk and the other EFI_UNSUPPORTED ones never call Active(), so they answer even when no
// instance is installed.
EFI_STATUS EFIAPI SetTimeThunk(EFI_TIME *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI GetWakeupTimeThunk(BOOLEAN *, BOOLEAN *, EFI_TIME *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetWakeupTimeThunk(BOOLEAN, EFI_TIME *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetVirtualAddressMapThunk(UINTN, UINTN, UINT32, EFI_MEMORY_DESCRIPTOR *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ConvertPointerThunk(UINTN, void **) {
  return EFI_UNSUPPORTED;
}

// UEFI lets the variable services be called up to TPL_CALLBACK; a caller at a higher level (a
// notification at TPL_NOTIFY) may find the store locked on real firmware.
void CheckVariableServiceTpl(const char *service) {
  Platform *platform = Platform::CurrentOrNull();
  // Without a current platform there is no TPL to judge. The check hands no status back, so once
  // Report returns the thunk carries on to the store.
  if (platform == nullptr || platform->Events().CurrentTpl() <= TPL_CALLBACK) return;
  platform->Misuse().Report(
      service, "called at TPL " + std::to_string(platform->Events().CurrentTpl()) + ", above TPL_CALLBACK");
}

EFI_STATUS EFIAPI GetVariableThunk(const CHAR16 *name, const EFI_GUID *guid, UINT32 *attributes,
                                   UINTN *data_size, void *data) {
  CheckVariableServiceTpl("GetVariable");
  const EFI_STATUS status = Active().Variables().GetVariable(name, guid, attributes, data_size, data);
  // Logged after the call so that the status is known. A size query followed by the real read
  // therefore leaves two entries, EFI_BUFFER_TOO_SMALL and then EFI_SUCCESS.
  Active().RecordRead(name, guid, status);
  return status;
}

}  // namespace

// Takes the raw arguments of a call that may have failed because of them. The name scan is
// bounded, so an unterminated name ends up empty instead of being read without limit, and a null
// GUID is logged as all zeros.
void RuntimeServices::RecordRead(const CHAR16 *name, const EFI_GUID *guid, EFI_STATUS status) {
  VariableRead read;
  if (name != nullptr) {
    if (auto length = BoundedStrLen16(name, kMaxVariableNameChars)) read.name.assign(name, *length);
  }
  if (guid != nullptr) read.guid = *guid;
  read.status = status;
  read_log_.push_back(std::move(read));
}

namespace {

EFI_STATUS EFIAPI GetNextVariableNameThunk(UINTN *name_size, CHAR16 *name, EFI_GUID *guid) {
  CheckVariableServiceTpl("GetNextVariableName");
  return Active().Variables().GetNextVariableName(name_size, name, guid);
}

EFI_STATUS EFIAPI SetVariableThunk(const CHAR16 *name, const EFI_GUID *guid, UINT32 attributes,
                                   UINTN data_size, const void *data) {
  CheckVariableServiceTpl("SetVariable");
  return Active().Variables().SetVariable(name, guid, attributes, data_size, data);
}

EFI_STATUS EFIAPI GetNextHighMonotonicCountThunk(UINT32 *) {
  return EFI_UNSUPPORTED;
}

// PlatformReset travels out through this function and its callers, so none of them may be
// noexcept.
void EFIAPI ResetSystemThunk(EFI_RESET_TYPE type, EFI_STATUS status, UINTN data_size, const void *data) {
  Active().ResetSystem(type, status, data_size, data);
}

EFI_STATUS EFIAPI UpdateCapsuleThunk(EFI_CAPSULE_HEADER **, UINTN, EFI_PHYSICAL_ADDRESS) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI QueryCapsuleCapabilitiesThunk(EFI_CAPSULE_HEADER **, UINTN, UINT64 *, EFI_RESET_TYPE *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI QueryVariableInfoThunk(UINT32 attributes, UINT64 *maximum_storage,
                                         UINT64 *remaining_storage, UINT64 *maximum_variable_size) {
  return Active().Variables().QueryVariableInfo(attributes, maximum_storage, remaining_storage,
                                                maximum_variable_size);
}

std::string DescribeReset(const ResetRecord &r) {
  // The longest text is 90 characters (platform-specific, 16 hex digits, a 20-digit size), so 96
  // bytes hold it with its NUL.
  char text[96];
  std::snprintf(text, sizeof text, "ResetSystem(%s, status 0x%llx, %zu data bytes)", ToString(r.type),
                static_cast<unsigned long long>(r.status), r.data.size());
  return text;
}

}  // namespace

const char *ToString(EFI_RESET_TYPE type) {
  switch (type) {
    case EfiResetCold:
      return "cold";
    case EfiResetWarm:
      return "warm";
    case EfiResetShutdown:
      return "shutdown";
    case EfiResetPlatformSpecific:
      return "platform-specific";
  }
  return "unknown";
}

// The base class is initialized first, so DescribeReset reads the record before it is moved into
// record_.
PlatformReset::PlatformReset(ResetRecord record)
    : std::runtime_error(DescribeReset(record)), record_(std::move(record)) {}

uint32_t Crc32(const void *data, size_t size) {
  return UefiCrc32(data, size);
}

RuntimeServices::RuntimeServices(VariableStore &variables, const VirtualClock &clock)
    : variables_(variables), clock_(clock) {}

RuntimeServices::~RuntimeServices() {
  // Clears the pointer only if it is still this instance's; one installed later stays active.
  if (g_active == this) g_active = nullptr;
}

void RuntimeServices::InstallInto(EFI_RUNTIME_SERVICES &table) {
  g_active = this;
  table = EFI_RUNTIME_SERVICES{};
  table.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  // The major version sits in the upper 16 bits and the minor, times ten, in the lower: 0x00020050
  // is UEFI 2.8.
  table.Hdr.Revision = (2u << 16) | 80u;
  table.Hdr.HeaderSize = sizeof(EFI_RUNTIME_SERVICES);
  table.GetTime = GetTimeThunk;
  table.SetTime = SetTimeThunk;
  table.GetWakeupTime = GetWakeupTimeThunk;
  table.SetWakeupTime = SetWakeupTimeThunk;
  table.SetVirtualAddressMap = SetVirtualAddressMapThunk;
  table.ConvertPointer = ConvertPointerThunk;
  table.GetVariable = GetVariableThunk;
  table.GetNextVariableName = GetNextVariableNameThunk;
  table.SetVariable = SetVariableThunk;
  table.GetNextHighMonotonicCount = GetNextHighMonotonicCountThunk;
  table.ResetSystem = ResetSystemThunk;
  table.UpdateCapsule = UpdateCapsuleThunk;
  table.QueryCapsuleCapabilities = QueryCapsuleCapabilitiesThunk;
  table.QueryVariableInfo = QueryVariableInfoThunk;
  // Must stay last. The checksum covers the whole table with its own CRC32 field still zero from
  // the clearing above, and a member changed afterwards would make it wrong.
  table.Hdr.CRC32 = Crc32(&table, sizeof table);
}

EFI_STATUS RuntimeServices::GetTime(EFI_TIME *time, EFI_TIME_CAPABILITIES *capabilities) const {
  if (time == nullptr) return EFI_INVALID_PARAMETER;
  *time = clock_.Now();
  if (capabilities != nullptr) {
    capabilities->Resolution = 1;
    capabilities->Accuracy = 50000000;  // 50 ppm, in parts per trillion
    capabilities->SetsToZero = FALSE;
  }
  return EFI_SUCCESS;
}

void RuntimeServices::ResetSystem(EFI_RESET_TYPE type, EFI_STATUS status, UINTN data_size, const void *data) {
  ResetRecord record{type, status, {}, {}, clock_.Microseconds()};
  if (data != nullptr && data_size != 0) {
    auto bytes = static_cast<const uint8_t *>(data);
    record.data.assign(bytes, bytes + data_size);
    // Copies two bytes at a time because ResetData need not be aligned for CHAR16. An odd last
    // byte is left out: 5 bytes give units at offsets 0 and 2. Without a NUL, all whole units
    // become the text.
    for (size_t i = 0; i + 1 < data_size; i += 2) {
      CHAR16 c;
      std::memcpy(&c, bytes + i, sizeof c);
      if (c == 0) break;
      record.text += c;
    }
  }
  // Copied, not moved, since the throw below still needs the record when there is no handler or
  // the handler returns.
  reset_log_.push_back(record);
  if (reset_handler_) reset_handler_(reset_log_.back());
  throw PlatformReset(std::move(record));
}

}  // namespace sim
