// The platform's BIOS Guard as the boot manager meets it: the configuration protocol and the
// BIOS Guard memory it names (certificate area 0x28000 below its end), the processor's BIOS
// Guard bits (MSR 0xCE bit 35, MSR 0x110 bit 1), the Top Swap status bits of the two BIOS
// control registers, and the trigger port. Each write of 0 to the port runs one package: the
// model checks the package in BIOS Guard memory against its certificate, applies its script to
// the simulated SPI flash and leaves its status (0 for success) as a UINT32 in the certificate
// area on a flash-update boot, at the start of BIOS Guard memory otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "firmware_support/uefi/protocols/bios_guard_config.h"
#include "platform_sim/bios_guard/pfat_image_builder.h"

namespace sim {

class Platform;

// BIOS Guard's status values.
enum class BiosGuardStatus : uint32_t {
  Success = 0,
  BadCertificate = 1,
  BadPackage = 2,
  OutsideFlash = 3,
  FlashError = 4,  // a write failed part-way
};
const char *ToString(BiosGuardStatus status);

struct BiosGuardRun {
  uint32_t sequence;  // 0 for the first trigger
  BiosGuardStatus status;
  uint32_t script_size, data_size;
  std::vector<SimFlashWrite> writes;  // what reached the flash
  std::vector<uint8_t> digest;        // SHA-256 of header, script and data; empty when malformed
  uint64_t time_us;
};

struct BiosGuardMachineOptions {
  bool available = true;  // MSR 0xCE bit 35
  bool enabled = true;    // MSR 0x110 bit 1
  bool lpc_top_swap = false, spi_top_swap = false;
  uint8_t memory_size_mib = 1;
  uint16_t trigger_port = 0x880;
  uint32_t boot_mode = 0;  // where the status goes; match the HOB's
  size_t flash_size = 0x40000;
  uint8_t flash_fill = 0xFF;
  // Scenario failures, by trigger sequence number: refuse the package as if its certificate
  // did not verify; fail the flash write after half of the package's first write; reset the
  // platform after applying the package (flash-update boots only, as a real update resets then).
  std::optional<uint32_t> refuse_at, flash_error_at, reset_at;
};

class BiosGuardMachine {
 public:
  BiosGuardMachine(Platform &platform, BiosGuardMachineOptions options = {});
  ~BiosGuardMachine();
  BiosGuardMachine(const BiosGuardMachine &) = delete;
  BiosGuardMachine &operator=(const BiosGuardMachine &) = delete;

  // Installs the configuration protocol on a handle of its own.
  EFI_STATUS PublishConfigProtocol();

  uint64_t MemoryBase() const;
  uint64_t CertificateArea() const;
  const std::vector<uint8_t> &Flash() const { return flash_; }
  std::vector<uint8_t> &Flash() { return flash_; }
  const std::vector<BiosGuardRun> &Runs() const { return runs_; }
  const BiosGuardMachineOptions &Options() const { return options_; }
  void SetBootMode(uint32_t boot_mode) { options_.boot_mode = boot_mode; }

 private:
  void OnTrigger(uint8_t width, uint64_t value);
  BiosGuardStatus RunPackage(BiosGuardRun &run);
  void PutStatus(BiosGuardStatus status);

  Platform &platform_;
  BiosGuardMachineOptions options_;
  std::vector<uint8_t> memory_;
  std::vector<uint8_t> flash_;
  BiosGuardMemoryConfig config_{};
  BiosGuardConfigProtocol protocol_{};
  EFI_HANDLE handle_ = nullptr;
  std::vector<BiosGuardRun> runs_;
};

}  // namespace sim
