// An NVMe controller behind its pass-through protocol: admin Identify commands are answered
// with Identify Controller (CNS 1) and Identify Namespace (CNS 0) data laid out as the NVMe base
// specification has them; other commands fail as an unsupported opcode would. Every command is
// recorded for tests.
#pragma once

#include <string>
#include <vector>

#include "firmware_support/uefi/protocols/nvme_pass_thru.h"

namespace sim {

class NvmeController {
 public:
  struct Command {
    UINT32 namespaceId;  // the PassThru argument
    UINT8 queueType;
    UINT8 opcode;
    UINT32 nsid;
    UINT32 cdw10;
    UINT64 timeout;
    UINT32 transferLength;
  };

  NvmeController(UINT16 vendorId, const std::string &serial, const std::string &model,
                 std::vector<UINT64> namespaceBlocks);
  NvmeController(const NvmeController &) = delete;
  NvmeController &operator=(const NvmeController &) = delete;

  EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *PassThru() { return &interface_.protocol; }
  const std::vector<Command> &Commands() const { return commands_; }
  std::vector<UINT8> IdentifyControllerData() const;

 private:
  struct Interface {
    EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL protocol;  // first: This is the interface
    NvmeController *owner;
  };
  static NvmeController &Of(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This) {
    return *reinterpret_cast<Interface *>(This)->owner;
  }
  static EFI_STATUS EFIAPI DoPassThru(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This, UINT32 NamespaceId,
                                      EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET *Packet, EFI_EVENT Event);
  static EFI_STATUS EFIAPI GetNextNamespace(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This, UINT32 *NamespaceId);

  UINT16 vendorId_;
  std::string serial_, model_;
  std::vector<UINT64> namespaceBlocks_;
  EFI_NVM_EXPRESS_PASS_THRU_MODE mode_{};
  Interface interface_{};
  std::vector<Command> commands_;
};

}  // namespace sim
