// The SMM communication protocol with the platform's BIOS validation handler behind it. The
// handler takes an image in pieces (function 1: address, offset, length of one piece of at
// most 0x10000 bytes, offsets in order without gaps) and then validates it (function 0: the
// image's address and size): the pieces must add up to exactly the image, byte for byte, and
// the image must carry the "_ORVPFAT" signature. Its verdict goes to offset 32 of the message.
// Every call is recorded with what it carried.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "firmware_support/uefi/protocols/smm_communication.h"

namespace sim {

class Platform;

inline constexpr EFI_STATUS kSmmValidationRejected = 0xA000000000000001ULL;

struct SmmValidationCall {
  UINTN comm_size;
  uint64_t function;
  uint64_t address, offset_or_size, length;
  uint64_t status_written;
  EFI_STATUS communicate_status;  // what Communicate returned
};

struct SmmValidationOptions {
  // The verdict on a well-formed, complete image (when set); otherwise success.
  std::optional<EFI_STATUS> verdict;
  // Communicate itself fails at this call (0-based), with this status.
  std::optional<size_t> communicate_fails_at;
  EFI_STATUS communicate_failure = EFI_DEVICE_ERROR;
};

class SmmValidationHandler {
 public:
  SmmValidationHandler(Platform &platform, SmmValidationOptions options = {});
  ~SmmValidationHandler();
  SmmValidationHandler(const SmmValidationHandler &) = delete;
  SmmValidationHandler &operator=(const SmmValidationHandler &) = delete;

  EFI_STATUS Publish();  // on a handle of its own
  const std::vector<SmmValidationCall> &Calls() const { return calls_; }
  const std::vector<uint8_t> &Received() const { return received_; }
  SmmValidationOptions &Options() { return options_; }

 private:
  struct Holder {
    EFI_SMM_COMMUNICATION_PROTOCOL protocol;
    SmmValidationHandler *owner;
  };
  static EFI_STATUS EFIAPI Communicate(EFI_SMM_COMMUNICATION_PROTOCOL *This, void *CommBuffer,
                                       UINTN *CommSize);
  EFI_STATUS Handle(uint8_t *buffer, UINTN *size, SmmValidationCall &call);

  Platform &platform_;
  SmmValidationOptions options_;
  Holder holder_{};
  EFI_HANDLE handle_ = nullptr;
  std::vector<SmmValidationCall> calls_;
  std::vector<uint8_t> received_;
  bool pieces_broken_ = false;
};

}  // namespace sim
