/*
 * Publishes a fast-boot policy record and fills part of it from variables kept from the previous
 * boot. The protocol interface is the address of policy_ itself, so changes made after Install are
 * seen by whoever holds it. The record points into a buffer this object owns, so the provider must
 * outlive its users.
 */
#include "platform_sim/fast_boot/fast_boot_policy_provider.h"

#include "platform_sim/platform.h"
#include "platform_sim/variables/variable_store.h"

namespace sim {

namespace {

// "LastBoot" and "FastBootOption": {B540A530-6978-4DA7-91CB-7207D764D262}.
constexpr EFI_GUID kFastBootVariableGuid =
    FW_GUID(0xB540A530, 0x6978, 0x4DA7, 0x91, 0xCB, 0x72, 0x07, 0xD7, 0x64, 0xD2, 0x62);
constexpr size_t kLastBootSize = 38;

}  // namespace

FastBootPolicyProvider::FastBootPolicyProvider(Platform &platform) : platform_(platform) {}

bool FastBootPolicyProvider::TakeBootRecords(const VariableStore &variables) {
  // These are reset first so that the early return below leaves no option number or record pointer
  // from an earlier call.
  policy_.LastBootValid = 0;
  policy_.LastBootOption = 0;
  policy_.LastBootRecord = nullptr;
  policy_.LastBootRecordSize = 0;
  lastBootRecord_.clear();
  const Variable *lastBoot = variables.Find(u"LastBoot", kFastBootVariableGuid);
  if (lastBoot == nullptr || lastBoot->data.size() != kLastBootSize) return false;
  // The option number is little-endian: bytes 0x03 0x01 give 0x0103.
  policy_.LastBootOption = static_cast<UINT16>(lastBoot->data[0] | lastBoot->data[1] << 8);
  // A boot of the recorded option that failed: the record is not accepted this time.
  const Variable *failed = variables.Find(u"LastBootFailed", kFastBootVariableGuid);
  // One non-zero byte is enough; a missing, empty or all-zero variable does not count as a
  // failure.
  bool failedBefore = false;
  if (failed != nullptr)
    for (uint8_t byte : failed->data) failedBefore = failedBefore || byte != 0;
  // A failure only withdraws validity; the option number and the record are still filled in.
  policy_.LastBootValid = failedBefore ? 0 : 1;
  policy_.BootIsUefi = (lastBoot->data[2] & 1) != 0 ? kFastBootRecordIsUefi : 0;
  const Variable *option = variables.Find(u"FastBootOption", kFastBootVariableGuid);
  if (option != nullptr && !option->data.empty()) {
    // The copy keeps the published pointer valid if the variable changes, until the next call to
    // this method.
    lastBootRecord_ = option->data;
    policy_.LastBootRecord = lastBootRecord_.data();
    policy_.LastBootRecordSize = static_cast<UINT32>(lastBootRecord_.size());
  }
  return policy_.LastBootValid != 0;
}

EFI_STATUS FastBootPolicyProvider::Install() {
  // The install fills handle_, which therefore also marks the protocol as published.
  if (handle_ != nullptr) return EFI_SUCCESS;
  return platform_.Handles().InstallProtocolInterface(&handle_, &FastBootPolicyProtocolGuid,
                                                      EFI_NATIVE_INTERFACE, &policy_);
}

}  // namespace sim
