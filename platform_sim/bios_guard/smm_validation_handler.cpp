/*
 * Plays the SMM side of BIOS validation behind a communication protocol that firmware code can
 * locate and call. Communicate finds its object, injects a configured failure or passes the buffer
 * to Handle, and records the call either way. Handle gathers pieces in received_ over several
 * calls, then compares them with the whole image when validation is asked for, which also resets
 * the state for the next image.
 */
#include "platform_sim/bios_guard/smm_validation_handler.h"

#include <cstring>

#include "platform_sim/platform.h"

namespace sim {

namespace {

constexpr EFI_GUID kSmmValidateGuid =
    FW_GUID(0x98643255, 0x49B4, 0x4C9F, 0x93, 0x38, 0xE4, 0x8D, 0xFB, 0xB4, 0x1B, 0x81);
constexpr UINTN kMessageLength = 0x30;
constexpr UINTN kBufferSize = 0x10048;
constexpr UINTN kPieceSize = 0x10000;

uint64_t Get64(const uint8_t *p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

}  // namespace

SmmValidationHandler::SmmValidationHandler(Platform &platform, SmmValidationOptions options)
    : platform_(platform), options_(std::move(options)) {
  holder_.protocol.Communicate = &Communicate;
  holder_.owner = this;
}

SmmValidationHandler::~SmmValidationHandler() = default;

EFI_STATUS SmmValidationHandler::Publish() {
  return platform_.BootServices()->InstallProtocolInterface(&handle_, &EFI_SMM_COMMUNICATION_PROTOCOL_GUID,
                                                            EFI_NATIVE_INTERFACE, &holder_.protocol);
}

EFI_STATUS EFIAPI SmmValidationHandler::Communicate(EFI_SMM_COMMUNICATION_PROTOCOL *This, void *CommBuffer,
                                                    UINTN *CommSize) {
  // The cast from This works because protocol is the first member of Holder; keep it first.
  SmmValidationHandler &self = *reinterpret_cast<Holder *>(This)->owner;
  SmmValidationCall call{};
  call.comm_size = CommSize != nullptr ? *CommSize : 0;
  EFI_STATUS status;
  // The call is recorded at the end, so calls_.size() is its 0-based number here. An unset option
  // never matches.
  if (self.options_.communicate_fails_at == self.calls_.size()) {
    status = self.options_.communicate_failure;
  } else if (CommBuffer == nullptr || CommSize == nullptr) {
    status = EFI_INVALID_PARAMETER;
  } else {
    status = self.Handle(static_cast<uint8_t *>(CommBuffer), CommSize, call);
  }
  call.communicate_status = status;
  self.calls_.push_back(call);
  return status;
}

EFI_STATUS SmmValidationHandler::Handle(uint8_t *buffer, UINTN *size, SmmValidationCall &call) {
  auto *header = reinterpret_cast<EFI_SMM_COMMUNICATE_HEADER *>(buffer);
  if (!(header->HeaderGuid == kSmmValidateGuid)) return EFI_NOT_FOUND;  // no handler for it
  if (header->MessageLength != kMessageLength || *size < kBufferSize) return EFI_BAD_BUFFER_SIZE;
  uint8_t *message = buffer + offsetof(EFI_SMM_COMMUNICATE_HEADER, Data);
  call.function = Get64(message + 0);
  call.address = Get64(message + 16);
  call.offset_or_size = Get64(message + 24);
  call.length = Get64(message + 32);

  EFI_STATUS verdict = EFI_SUCCESS;
  if (call.function == 1) {
    // A piece must start where the last one ended: after one of 0x10000 bytes the next offset must
    // be 0x10000. One bad piece marks the whole sequence broken until the next function 0.
    if (call.length > kPieceSize || call.offset_or_size != received_.size() || call.address == 0) {
      pieces_broken_ = true;
      verdict = EFI_INVALID_PARAMETER;
    } else {
      const auto *piece = reinterpret_cast<const uint8_t *>(call.address);
      received_.insert(received_.end(), piece, piece + call.length);
    }
  } else if (call.function == 0) {
    const auto *image = reinterpret_cast<const uint8_t *>(call.address);
    const bool complete = !pieces_broken_ && call.offset_or_size == received_.size() &&
                          (received_.empty() ||
                           (image != nullptr && std::memcmp(image, received_.data(), received_.size()) == 0));
    // An empty image can pass as complete but fails here, so it is rejected too.
    const bool signed_like = received_.size() >= 16 && std::memcmp(received_.data() + 8, "_ORVPFAT", 8) == 0;
    verdict = !complete || !signed_like ? kSmmValidationRejected : options_.verdict.value_or(EFI_SUCCESS);
    received_.clear();
    pieces_broken_ = false;
  } else {
    verdict = EFI_UNSUPPORTED;
  }
  // The verdict goes into the message, between function and address, while the call itself returns
  // success. A caller must read both.
  std::memcpy(message + 8, &verdict, 8);
  call.status_written = verdict;
  return EFI_SUCCESS;
}

}  // namespace sim
