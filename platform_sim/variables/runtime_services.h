// EFI_RUNTIME_SERVICES for the simulated platform: variables (VariableStore), time (the
// virtual clock) and ResetSystem (recorded, then the run ends through the reset handler).
// The remaining services return EFI_UNSUPPORTED.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "firmware_support/uefi/system_table.h"
#include "platform_sim/cpu/virtual_clock.h"
#include "platform_sim/variables/variable_store.h"

namespace sim {

struct ResetRecord {
  EFI_RESET_TYPE type;
  EFI_STATUS status;
  std::vector<uint8_t> data;  // ResetData as given (DataSize bytes)
  std::u16string text;        // the NUL-terminated string that leads ResetData, if any
  uint64_t time_us;
};
const char *ToString(EFI_RESET_TYPE type);

// Thrown by the default reset handler: ResetSystem never returns to the caller.
class PlatformReset : public std::runtime_error {
 public:
  explicit PlatformReset(ResetRecord record);
  const ResetRecord &record() const { return record_; }

 private:
  ResetRecord record_;
};

class RuntimeServices {
 public:
  // Runs after the reset is logged; must not return (if it does, PlatformReset is thrown).
  using ResetHandler = std::function<void(const ResetRecord &)>;

  RuntimeServices(VariableStore &variables, const VirtualClock &clock);
  ~RuntimeServices();
  RuntimeServices(const RuntimeServices &) = delete;
  RuntimeServices &operator=(const RuntimeServices &) = delete;

  // Fills every member and the header (signature, revision, size, CRC32); the EFIAPI thunks
  // route to the instance installed last.
  void InstallInto(EFI_RUNTIME_SERVICES &table);

  void SetResetHandler(ResetHandler handler) { reset_handler_ = std::move(handler); }
  const std::vector<ResetRecord> &ResetLog() const { return reset_log_; }

  VariableStore &Variables() { return variables_; }
  const VirtualClock &Clock() const { return clock_; }

  // Every GetVariable call made through the table, in order: what a program asked for and
  // what it got (EFI_NOT_FOUND, EFI_BUFFER_TOO_SMALL, ...), for the boot report.
  struct VariableRead {
    std::u16string name;  // empty when the call passed no readable name
    EFI_GUID guid{};
    EFI_STATUS status = EFI_SUCCESS;
  };
  const std::vector<VariableRead> &ReadLog() const { return read_log_; }
  void RecordRead(const CHAR16 *name, const EFI_GUID *guid, EFI_STATUS status);

  // The reset path of the thunk, callable from C++ (never returns).
  [[noreturn]] void ResetSystem(EFI_RESET_TYPE type, EFI_STATUS status, UINTN data_size, const void *data);
  EFI_STATUS GetTime(EFI_TIME *time, EFI_TIME_CAPABILITIES *capabilities) const;

 private:
  VariableStore &variables_;
  const VirtualClock &clock_;
  std::vector<ResetRecord> reset_log_;
  std::vector<VariableRead> read_log_;
  ResetHandler reset_handler_;
};

// CRC32 (IEEE 802.3, as UEFI table headers use it).
uint32_t Crc32(const void *data, size_t size);

}  // namespace sim
