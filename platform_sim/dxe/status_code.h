// The status code protocol of the simulated platform: records every ReportStatusCode call.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "firmware_support/uefi/protocols/status_code.h"
#include "platform_sim/cpu/virtual_clock.h"

namespace sim {

struct StatusCodeReport {
  EFI_STATUS_CODE_TYPE type;
  EFI_STATUS_CODE_VALUE value;
  UINT32 instance;
  std::optional<EFI_GUID> caller;     // CallerId, when not NULL
  std::optional<EFI_GUID> data_type;  // EFI_STATUS_CODE_DATA.Type, when data was given
  std::vector<uint8_t> data;          // the Size bytes after the data header
  uint64_t time_us;
};

class StatusCodeRecorder {
 public:
  explicit StatusCodeRecorder(const VirtualClock *clock = nullptr) : clock_(clock) {}
  ~StatusCodeRecorder();
  StatusCodeRecorder(const StatusCodeRecorder &) = delete;
  StatusCodeRecorder &operator=(const StatusCodeRecorder &) = delete;

  // Fills the protocol's member; the EFIAPI thunk routes to the instance installed last.
  void InstallInto(EFI_STATUS_CODE_PROTOCOL &protocol);
  // The recorder's own protocol instance (installed into on each call), for the Platform to
  // put on a handle under EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID.
  EFI_STATUS_CODE_PROTOCOL *Interface();

  EFI_STATUS Report(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value, UINT32 instance,
                    const EFI_GUID *caller, const EFI_STATUS_CODE_DATA *data);
  const std::vector<StatusCodeReport> &Reports() const { return reports_; }
  void Clear() { reports_.clear(); }

 private:
  const VirtualClock *clock_;
  EFI_STATUS_CODE_PROTOCOL interface_{};
  std::vector<StatusCodeReport> reports_;
};

}  // namespace sim
