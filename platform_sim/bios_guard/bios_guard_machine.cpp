/*
 * Simulates a machine with BIOS Guard, with vectors standing for its memory and its flash. The
 * constructor sets up the MSRs, control registers and trigger port; a byte 0 written to that port
 * runs the package at the start of memory. The run checks the package against the certificate
 * area, writes the flash, leaves a status in memory and is added to the run log. The port handler
 * captures this object, so it must outlive any use of the port.
 */
#include "platform_sim/bios_guard/bios_guard_machine.h"

#include <cstring>

#include "firmware_support/uefi/hob.h"
#include "platform_sim/cpu/cpu_sim.h"
#include "platform_sim/platform.h"
#include "platform_sim/variables/runtime_services.h"

namespace sim {

namespace {

constexpr uint64_t kMiB = 0x100000;
constexpr uint64_t kCertificateAreaFromEnd = 0x28000;
constexpr uint32_t kMsrPlatformInfo = 0xCE, kMsrFeatureControl = 0x110;
constexpr uint64_t kBiosGuardAvailable = 1ULL << 35, kBiosGuardEnabled = 1ULL << 1;
constexpr uint64_t kLpcBiosControl = 0xC00F80DC, kSpiBiosControl = 0xC00FD0DC;
constexpr uint32_t kTopSwapStatus = 1u << 4;

// Package fields may be unaligned, so the value is copied out, in host byte order.
uint32_t Get32(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

const char *ToString(BiosGuardStatus status) {
  switch (status) {
    case BiosGuardStatus::Success:
      return "success";
    case BiosGuardStatus::BadCertificate:
      return "refused: the certificate does not match the package";
    case BiosGuardStatus::BadPackage:
      return "refused: malformed package";
    case BiosGuardStatus::OutsideFlash:
      return "refused: a write outside the flash";
    case BiosGuardStatus::FlashError:
      return "flash write error";
  }
  return "unknown";
}

BiosGuardMachine::BiosGuardMachine(Platform &platform, BiosGuardMachineOptions options)
    : platform_(platform), options_(std::move(options)) {
  memory_.assign(options_.memory_size_mib * kMiB, 0);
  flash_.assign(options_.flash_size, options_.flash_fill);
  // Callers get the raw address of the vector's storage, so memory_ must not be resized after
  // this.
  config_.GuardMemoryBase = reinterpret_cast<uint64_t>(memory_.data());
  config_.GuardMemorySizeMiB = options_.memory_size_mib;
  config_.TriggerPort = options_.trigger_port;
  protocol_.MemoryConfig = &config_;

  CpuSim &cpu = platform_.Cpu();
  cpu.SetMsr(kMsrPlatformInfo, options_.available ? kBiosGuardAvailable : 0);
  cpu.SetMsr(kMsrFeatureControl, options_.enabled ? kBiosGuardEnabled : 0);
  // The outer lambda fixes the bit for one register, and the inner one serves its reads.
  auto bios_control = [](bool top_swap) {
    return [top_swap](uint64_t offset, uint8_t width) -> uint64_t {
      const uint64_t value = top_swap ? kTopSwapStatus : 0;
      // Shifting by the byte offset supports narrow reads: with the bit set, offset 0 gives 0x10
      // and offset 1 gives 0. Writes to both registers are dropped.
      return value >> (8 * offset);
    };
  };
  cpu.MapMmio(kLpcBiosControl, 4, bios_control(options_.lpc_top_swap), [](uint64_t, uint8_t, uint64_t) {});
  cpu.MapMmio(kSpiBiosControl, 4, bios_control(options_.spi_top_swap), [](uint64_t, uint8_t, uint64_t) {});
  cpu.MapPorts(
      options_.trigger_port, 1, [](uint16_t, uint8_t) -> uint64_t { return 0xFF; },
      [this](uint16_t, uint8_t width, uint64_t value) { OnTrigger(width, value); });
}

BiosGuardMachine::~BiosGuardMachine() = default;

EFI_STATUS BiosGuardMachine::PublishConfigProtocol() {
  return platform_.BootServices()->InstallProtocolInterface(&handle_, &BiosGuardConfigProtocolGuid,
                                                            EFI_NATIVE_INTERFACE, &protocol_);
}

uint64_t BiosGuardMachine::MemoryBase() const {
  return config_.GuardMemoryBase;
}

uint64_t BiosGuardMachine::CertificateArea() const {
  // With 1 MiB of memory the area starts at 0x100000 - 0x28000 = 0xD8000, which is also the room a
  // package has.
  return config_.GuardMemoryBase + memory_.size() - kCertificateAreaFromEnd;
}

void BiosGuardMachine::PutStatus(BiosGuardStatus status) {
  const uint32_t value = static_cast<uint32_t>(status);
  // Either place overwrites input, the certificate's first four bytes or the package's, so the
  // status is written only after the run has read both.
  const uint64_t at = options_.boot_mode == BOOT_ON_FLASH_UPDATE ? CertificateArea() - MemoryBase() : 0;
  std::memcpy(memory_.data() + at, &value, 4);
}

BiosGuardStatus BiosGuardMachine::RunPackage(BiosGuardRun &run) {
  const uint8_t *package = memory_.data();
  const uint64_t room = CertificateArea() - MemoryBase();
  run.script_size = Get32(package + 0x1C);
  run.data_size = Get32(package + 0x20);
  // Summed in 64 bits, so two large 32-bit sizes cannot wrap and slip under the room limit.
  const uint64_t body = kSimPackageHeaderSize + uint64_t{run.script_size} + run.data_size;
  if (body > room || run.script_size % kSimScriptRecordSize != 0) return BiosGuardStatus::BadPackage;
  if (package[0] != (kSimPackageVersion & 0xFF) || package[1] != (kSimPackageVersion >> 8))
    return BiosGuardStatus::BadPackage;

  // The digest covers header, script and data, and the simulated certificate is simply that
  // digest. It is kept in the run even when the package is refused.
  run.digest = Sha256(package, body);
  const uint8_t *certificate = memory_.data() + room;
  if (options_.refuse_at == run.sequence ||
      std::memcmp(run.digest.data(), certificate, run.digest.size()) != 0)
    return BiosGuardStatus::BadCertificate;

  const uint8_t *script = package + kSimPackageHeaderSize;
  const uint8_t *data = script + run.script_size;
  // Checks every record before the first write, so a bad record anywhere leaves the flash
  // unchanged. The 64-bit sums matter: offset 0xFFFFFFF0 plus length 0x20 would wrap to 0x10 in 32
  // bits.
  for (uint32_t r = 0; r < run.script_size; r += kSimScriptRecordSize) {
    const uint64_t flash_offset = Get32(script + r), data_offset = Get32(script + r + 4),
                   length = Get32(script + r + 8);
    if (data_offset + length > run.data_size) return BiosGuardStatus::BadPackage;
    if (flash_offset + length > flash_.size()) return BiosGuardStatus::OutsideFlash;
  }
  for (uint32_t r = 0; r < run.script_size; r += kSimScriptRecordSize) {
    const uint32_t flash_offset = Get32(script + r), data_offset = Get32(script + r + 4);
    uint32_t length = Get32(script + r + 8);
    // A simulated flash error strikes in the first record and writes half of it: a length of
    // 0x1000 leaves 0x800 bytes in flash and in the log, and later records are not reached.
    const bool fail_here = options_.flash_error_at == run.sequence && r == 0;
    if (fail_here) length /= 2;
    std::memcpy(flash_.data() + flash_offset, data + data_offset, length);
    run.writes.push_back(
        {flash_offset, std::vector<uint8_t>(data + data_offset, data + data_offset + length)});
    if (fail_here) return BiosGuardStatus::FlashError;
  }
  return BiosGuardStatus::Success;
}

void BiosGuardMachine::OnTrigger(uint8_t width, uint64_t value) {
  if (width != 1 || value != 0) return;  // only a byte 0 starts BIOS Guard
  BiosGuardRun run{};
  // Runs are numbered from 0, and the refuse_at, flash_error_at and reset_at options are compared
  // with this number.
  run.sequence = static_cast<uint32_t>(runs_.size());
  run.time_us = platform_.Clock().Microseconds();
  run.status = RunPackage(run);
  PutStatus(run.status);
  // Logged before the possible reset, so the run is on record even if ResetSystem does not return
  // here.
  runs_.push_back(run);
  if (options_.reset_at == run.sequence && options_.boot_mode == BOOT_ON_FLASH_UPDATE &&
      run.status == BiosGuardStatus::Success)
    platform_.Runtime().ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
}

}  // namespace sim
