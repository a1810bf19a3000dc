/*
 * Simulates a fast-boot service and a boot engine, and logs each call with its virtual time. The
 * static protocol functions find their object through a global, so one instance may live at a time
 * and must outlast the interfaces it installs. Service calls and engine runs go to separate logs.
 * The engine can call back into the boot manager through the hand-off protocol, which must be
 * installed before the engine runs to be seen.
 */
#include "platform_sim/fast_boot/fast_boot_service.h"

#include <cstdlib>

#include "platform_sim/platform.h"
#include "platform_sim/variables/variable_store.h"

namespace sim {

namespace {

// The services take no pointer to themselves: the one instance of the machine answers.
FastBootService *gCurrent = nullptr;

// "BootFlow": {EF152FB4-7B2F-427D-BDB4-7E0A05826E64}.
constexpr EFI_GUID kBootFlowGuid =
    FW_GUID(0xEF152FB4, 0x7B2F, 0x427D, 0xBD, 0xB4, 0x7E, 0x0A, 0x05, 0x82, 0x6E, 0x64);

}  // namespace

FastBootService::FastBootService(Platform &platform) : platform_(platform) {
  // A second live instance would redirect the first one's callbacks, so construction aborts.
  if (gCurrent != nullptr) abort();
  gCurrent = this;
  protocol_.CheckInterrupt = CheckInterrupt;
  protocol_.OnFastBootAttempt = OnFastBootAttempt;
  protocol_.OnImageStart = OnImageStart;
  engine_.Run = RunEngine;
}

FastBootService::~FastBootService() {
  gCurrent = nullptr;
}

EFI_STATUS FastBootService::Install() {
  EFI_HANDLE handle = nullptr;
  return platform_.Handles().InstallProtocolInterface(&handle, &FastBootServiceProtocolGuid,
                                                      EFI_NATIVE_INTERFACE, &protocol_);
}

EFI_STATUS FastBootService::InstallBootEngine(bool boot_recorded_option) {
  // The engine reads this when it runs, so the latest call decides for engine handles installed
  // earlier too.
  engine_boots_recorded_option_ = boot_recorded_option;
  EFI_HANDLE handle = nullptr;
  return platform_.Handles().InstallProtocolInterface(&handle, &BootEngineProtocolGuid, EFI_NATIVE_INTERFACE,
                                                      &engine_);
}

size_t FastBootService::CheckInterruptCalls() const {
  size_t n = 0;
  for (const auto &c : calls_) n += c.kind == FastBootServiceCall::kCheckInterrupt ? 1 : 0;
  return n;
}

void FastBootService::Record(FastBootServiceCall::Kind kind, bool interrupted) {
  calls_.push_back({kind, platform_.Clock().Microseconds(), interrupted});
}

EFI_STATUS EFIAPI FastBootService::CheckInterrupt(UINT64 *Out1, UINT64 *Out2) {
  FastBootService &self = *gCurrent;
  // Both outputs are optional and are zeroed whether or not an interrupt is reported.
  if (Out1 != nullptr) *Out1 = 0;
  if (Out2 != nullptr) *Out2 = 0;
  // Counting comes before the comparison, which makes the threshold 1-based: set to 3, calls 1 and
  // 2 return EFI_NOT_READY, and call 3 and later ones EFI_SUCCESS. The count runs from
  // construction and is not restarted by InterruptAtCall.
  ++self.checks_;
  const bool interrupted = self.interrupt_at_ && self.checks_ >= *self.interrupt_at_;
  self.Record(FastBootServiceCall::kCheckInterrupt, interrupted);
  return interrupted ? EFI_SUCCESS : EFI_NOT_READY;
}

void EFIAPI FastBootService::OnFastBootAttempt() {
  gCurrent->Record(FastBootServiceCall::kOnFastBootAttempt);
}

void EFIAPI FastBootService::OnImageStart() {
  gCurrent->Record(FastBootServiceCall::kOnImageStart);
}

void EFIAPI FastBootService::RunEngine() {
  FastBootService &self = *gCurrent;
  BootEngineRun run{self.platform_.Clock().Microseconds(), std::nullopt, false, std::nullopt};
  // Only a 4-byte value is taken, as little-endian: 78 56 34 12 becomes 0x12345678. Any other size
  // leaves boot_flow unset, like a missing variable.
  if (const Variable *flow = self.platform_.Variables().Find(u"BootFlow", kBootFlowGuid);
      flow != nullptr && flow->data.size() == 4)
    run.boot_flow = static_cast<uint32_t>(flow->data[0] | flow->data[1] << 8 | flow->data[2] << 16 |
                                          static_cast<uint32_t>(flow->data[3]) << 24);
  void *iface = nullptr;
  // A null interface counts as not installed, since the call below goes through it.
  run.handoff_installed =
      self.platform_.Handles().LocateProtocol(&FastBootHandoffProtocolGuid, nullptr, &iface) == EFI_SUCCESS &&
      iface != nullptr;
  // The run is logged before the boot call, so it is on record even while that call is under way.
  // An index is kept because a nested run could grow the vector and invalidate a reference.
  const size_t index = self.engine_runs_.size();
  self.engine_runs_.push_back(run);
  if (run.handoff_installed && self.engine_boots_recorded_option_) {
    const EFI_STATUS status = static_cast<FastBootHandoffProtocol *>(iface)->BootRecordedOption();
    self.engine_runs_[index].recorded_boot = status;
  }
}

}  // namespace sim
