/*
 * Records status codes reported through a protocol function that has no instance argument.
 * InstallInto points the protocol at a thunk and makes this recorder the active one; the thunk
 * forwards to it, and Report turns the caller's pointers into owned copies. The active recorder is
 * one global, so the last install also redirects protocols filled earlier by other recorders.
 */
#include "platform_sim/dxe/status_code.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {

namespace {

StatusCodeRecorder *g_active = nullptr;

EFI_STATUS EFIAPI ReportStatusCodeThunk(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value,
                                        UINT32 instance, const EFI_GUID *caller,
                                        const EFI_STATUS_CODE_DATA *data) {
  if (g_active == nullptr) {
    std::fprintf(stderr, "sim: ReportStatusCode was called with no StatusCodeRecorder installed\n");
    std::abort();
  }
  return g_active->Report(type, value, instance, caller, data);
}

}  // namespace

StatusCodeRecorder::~StatusCodeRecorder() {
  // Destroying a recorder that is no longer active must not cut off the one installed after it.
  if (g_active == this) g_active = nullptr;
}

void StatusCodeRecorder::InstallInto(EFI_STATUS_CODE_PROTOCOL &protocol) {
  g_active = this;
  protocol.ReportStatusCode = ReportStatusCodeThunk;
}

EFI_STATUS_CODE_PROTOCOL *StatusCodeRecorder::Interface() {
  InstallInto(interface_);
  return &interface_;
}

EFI_STATUS StatusCodeRecorder::Report(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value, UINT32 instance,
                                      const EFI_GUID *caller, const EFI_STATUS_CODE_DATA *data) {
  // Without a clock the time is 0.
  StatusCodeReport report{type, value, instance, {}, {}, {}, clock_ ? clock_->Microseconds() : 0};
  if (caller != nullptr) report.caller = *caller;
  if (data != nullptr) {
    // The header may be longer than the structure (HeaderSize); the data follows it.
    EFI_STATUS_CODE_DATA header;
    std::memcpy(&header, data, sizeof header);
    report.data_type = header.Type;
    // The payload is found by HeaderSize, not by sizeof: with HeaderSize 24 and Size 4 it is bytes
    // 24 to 27.
    auto bytes = reinterpret_cast<const uint8_t *>(data) + header.HeaderSize;
    report.data.assign(bytes, bytes + header.Size);
  }
  reports_.push_back(std::move(report));
  return EFI_SUCCESS;
}

}  // namespace sim
