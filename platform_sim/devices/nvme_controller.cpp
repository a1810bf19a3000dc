/*
 * Answers NVMe Identify requests from data held in memory, with no queues or registers behind it.
 * The constructor fills a protocol struct with two static entry points and a pointer to the
 * object, and each entry point follows that pointer from This back to its controller. DoPassThru
 * logs the command, picks a 4 KiB structure by CNS and copies it to the caller. GetNextNamespace
 * walks the same block-count list that Identify Namespace reads, so the IDs it returns can be
 * identified.
 */
#include "platform_sim/devices/nvme_controller.h"

#include <cstring>

namespace sim {
namespace {

constexpr UINT32 kStatusInvalidOpcode = 0x01;
constexpr UINT32 kStatusInvalidField = 0x02;
constexpr UINT32 kStatusInvalidNamespace = 0x0B;

// A completion status field (DW3 bits 17-31: status code in 17-24, type 0 generic).
UINT32 StatusWord(UINT32 code) {
  // The generic type is 0, so shifting the code is enough: 0x0B becomes 0x160000.
  return code << 17;
}

// Pads with spaces and adds no terminator; longer text is cut at the field size. "1.0" in an
// 8-byte field is followed by five spaces.
void PutAscii(UINT8 *field, size_t size, const std::string &text) {
  std::memset(field, ' ', size);
  std::memcpy(field, text.data(), text.size() < size ? text.size() : size);
}

}  // namespace

NvmeController::NvmeController(UINT16 vendorId, const std::string &serial, const std::string &model,
                               std::vector<UINT64> namespaceBlocks)
    : vendorId_(vendorId), serial_(serial), model_(model), namespaceBlocks_(std::move(namespaceBlocks)) {
  mode_.Attributes = 0x3;  // physical and logical
  mode_.IoAlign = 4;
  mode_.NvmeVersion = 0x00010400;
  // The protocol points into this object, so the object must stay in place while callers hold the
  // interface.
  interface_.protocol.Mode = &mode_;
  interface_.protocol.PassThru = DoPassThru;
  interface_.protocol.GetNextNamespace = GetNextNamespace;
  interface_.owner = this;
}

std::vector<UINT8> NvmeController::IdentifyControllerData() const {
  std::vector<UINT8> data(kNvmeIdentifyDataSize, 0);
  std::memcpy(data.data() + kNvmeIdentifyVidOffset, &vendorId_, 2);
  std::memcpy(data.data() + 2, &vendorId_, 2);  // SSVID
  PutAscii(data.data() + kNvmeIdentifySerialOffset, kNvmeIdentifySerialSize, serial_);
  PutAscii(data.data() + kNvmeIdentifyModelOffset, kNvmeIdentifyModelSize, model_);
  PutAscii(data.data() + 64, 8, "1.0");  // FR
  const UINT32 count = static_cast<UINT32>(namespaceBlocks_.size());
  std::memcpy(data.data() + kNvmeIdentifyNamespaceCountOffset, &count, 4);
  return data;
}

EFI_STATUS EFIAPI NvmeController::DoPassThru(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This, UINT32 NamespaceId,
                                             EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET *Packet, EFI_EVENT) {
  NvmeController &self = Of(This);
  if (Packet == nullptr || Packet->NvmeCmd == nullptr || Packet->NvmeCompletion == nullptr)
    return EFI_INVALID_PARAMETER;
  const EFI_NVM_EXPRESS_COMMAND &cmd = *Packet->NvmeCmd;
  const UINT8 opcode = static_cast<UINT8>(cmd.Cdw0 & 0xFF);
  // Logged before the opcode and CNS checks, so refused commands show up as well. TransferLength
  // is still the caller's value here; the success path overwrites it later.
  self.commands_.push_back({NamespaceId, Packet->QueueType, opcode, cmd.Nsid,
                            (cmd.Flags & CDW10_VALID) ? cmd.Cdw10 : 0, Packet->CommandTimeout,
                            Packet->TransferLength});
  EFI_NVM_EXPRESS_COMPLETION &completion = *Packet->NvmeCompletion;
  completion = {};
  if (Packet->QueueType != NVME_ADMIN_QUEUE || opcode != NVME_ADMIN_IDENTIFY_CMD) {
    completion.DW3 = StatusWord(kStatusInvalidOpcode);
    return EFI_DEVICE_ERROR;
  }
  // Without CDW10_VALID the CNS counts as 0, which selects Identify Namespace.
  const UINT32 cns = (cmd.Flags & CDW10_VALID) ? (cmd.Cdw10 & 0xFF) : 0;
  std::vector<UINT8> data;
  if (cns == NVME_IDENTIFY_CNS_CONTROLLER) {
    data = self.IdentifyControllerData();
  } else if (cns == NVME_IDENTIFY_CNS_NAMESPACE) {
    const UINT32 nsid = cmd.Nsid;
    // IDs start at 1 and index the list as nsid - 1. The ID comes from the command; the
    // NamespaceId argument is only logged.
    if (nsid == 0 || nsid > self.namespaceBlocks_.size()) {
      completion.DW3 = StatusWord(kStatusInvalidNamespace);
      return EFI_DEVICE_ERROR;
    }
    data.assign(kNvmeIdentifyDataSize, 0);
    const UINT64 blocks = self.namespaceBlocks_[nsid - 1];
    std::memcpy(data.data() + kNvmeNamespaceSizeOffset, &blocks, 8);  // NSZE
    std::memcpy(data.data() + 8, &blocks, 8);                         // NCAP
    std::memcpy(data.data() + 16, &blocks, 8);                        // NUSE
    // The block size is stored as an exponent: 1 << 9 = 512.
    data[128 + 2] = 9;                                                // LBAF0: 512-byte logical blocks
  } else {
    completion.DW3 = StatusWord(kStatusInvalidField);
    return EFI_DEVICE_ERROR;
  }
  // Identify moves one 4 KiB data structure; a smaller buffer would be overrun by the DMA.
  if (Packet->TransferBuffer == nullptr || Packet->TransferLength < kNvmeIdentifyDataSize)
    return EFI_BAD_BUFFER_SIZE;
  std::memcpy(Packet->TransferBuffer, data.data(), kNvmeIdentifyDataSize);
  Packet->TransferLength = kNvmeIdentifyDataSize;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI NvmeController::GetNextNamespace(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This,
                                                   UINT32 *NamespaceId) {
  NvmeController &self = Of(This);
  if (NamespaceId == nullptr) return EFI_INVALID_PARAMETER;
  // 0xFFFFFFFF starts the walk. With two namespaces the caller gets 1, 2, then EFI_NOT_FOUND,
  // which leaves its ID unchanged.
  const UINT32 next = *NamespaceId == 0xFFFFFFFF ? 1 : *NamespaceId + 1;
  if (next == 0 || next > self.namespaceBlocks_.size()) return EFI_NOT_FOUND;
  *NamespaceId = next;
  return EFI_SUCCESS;
}

}  // namespace sim
