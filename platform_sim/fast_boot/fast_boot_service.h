// The platform's fast-boot service and boot engine as the fast path meets them. The service says
// whether the fast boot must be left (a key the user pressed, at a call the test or scenario
// chooses) and is told of the fast boot's attempt and image start; the engine records each run,
// with "BootFlow" as it found it, and can boot the recorded option back through the hand-off
// protocol the boot manager installed, as a platform's engine does for a fast boot. Every call is
// recorded with the virtual time it came at.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "firmware_support/uefi/protocols/boot_flow.h"
#include "firmware_support/uefi/protocols/fast_boot_service.h"

namespace sim {

class Platform;

struct FastBootServiceCall {
  enum Kind : uint8_t { kCheckInterrupt, kOnFastBootAttempt, kOnImageStart } kind;
  uint64_t time_us;
  bool interrupted;  // kCheckInterrupt: the service reported an interrupt (success)
};

struct BootEngineRun {
  uint64_t time_us;
  std::optional<uint32_t> boot_flow;        // "BootFlow" when the engine started
  bool handoff_installed;                   // the fast-boot hand-off protocol was there
  std::optional<EFI_STATUS> recorded_boot;  // what BootRecordedOption returned, when called
};

class FastBootService {
 public:
  explicit FastBootService(Platform &platform);
  ~FastBootService();
  FastBootService(const FastBootService &) = delete;
  FastBootService &operator=(const FastBootService &) = delete;

  // CheckInterrupt reports an interrupt at its `call`th call (1 for the first) and every call
  // after it; never while unset.
  void InterruptAtCall(std::optional<uint32_t> call) { interrupt_at_ = call; }
  EFI_STATUS Install();

  // The boot engine; with `boot_recorded_option` it calls the hand-off's BootRecordedOption when
  // the protocol is installed.
  EFI_STATUS InstallBootEngine(bool boot_recorded_option);

  const std::vector<FastBootServiceCall> &Calls() const { return calls_; }
  size_t CheckInterruptCalls() const;
  const std::vector<BootEngineRun> &EngineRuns() const { return engine_runs_; }

 private:
  static EFI_STATUS EFIAPI CheckInterrupt(UINT64 *Out1, UINT64 *Out2);
  static void EFIAPI OnFastBootAttempt();
  static void EFIAPI OnImageStart();
  static void EFIAPI RunEngine();
  void Record(FastBootServiceCall::Kind kind, bool interrupted = false);

  Platform &platform_;
  FastBootServiceProtocol protocol_{};
  BootEngineProtocol engine_{};
  bool engine_boots_recorded_option_ = false;
  std::optional<uint32_t> interrupt_at_;
  uint32_t checks_ = 0;
  std::vector<FastBootServiceCall> calls_;
  std::vector<BootEngineRun> engine_runs_;
};

}  // namespace sim
