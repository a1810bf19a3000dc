// A prepared machine for the boot records and the fast-boot decision: the platform's fast-boot
// policy provider and boot-state services, a boot mode and capsule HOBs chosen before the
// driver starts, disks with an EFI system partition served from a folder of the test's own, and
// the records read back from the variable store.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "boot_manager/platform/boot_records/last_boot_record.h"
#include "platform_sim/dxe/capsules.h"
#include "platform_sim/fast_boot/boot_state_services.h"
#include "platform_sim/fast_boot/fast_boot_policy_provider.h"
#include "platform_sim/fast_boot/fast_boot_service.h"
#include "platform_sim/storage/disks.h"
#include "tests/boot_manager/core/load_options/load_option_step_fixture.h"

namespace boot_records_test {

using Bytes = load_option_test::Bytes;

// What the HOB list holds when the driver starts.
// The GUIDs of the variables the platform shares with the boot records, written out here rather
// than taken from the boot manager's headers.
inline constexpr EFI_GUID kSetupGuid = {
    0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
inline constexpr EFI_GUID kFirstBootOrderGuid = {
    0x607005D5, 0x3F75, 0x4B2E, {0x98, 0xF0, 0x85, 0xBA, 0x66, 0x79, 0x7A, 0x3E}};
inline constexpr EFI_GUID kBootStateGuid = {
    0x60B5E939, 0x0FCF, 0x4227, {0xBA, 0x83, 0x6B, 0xBE, 0xD4, 0x5B, 0xC0, 0xE3}};

struct EarlyPhase {
  UINT32 bootMode = BOOT_WITH_FULL_CONFIGURATION;
  bool capsuleHob = false;
};

Bytes LastBootBytes(UINT16 number, UINT8 flags, UINT32 repeatCount, UINT8 reservedFill = 0);
LastBootRecord ParseLastBoot(const Bytes &bytes);

// The path of the SATA disk the tests attach (its partitions add a hard-drive node).
sim::DevicePathBytes SataDiskPath(UINT16 port = 0);
// The last node of a path (before its end node).
Bytes LastNode(const sim::DevicePathBytes &path);
// A path without its end node.
Bytes WithoutEnd(const sim::DevicePathBytes &path);

}  // namespace boot_records_test

class BootRecordsTest : public LoadOptionStepTest {
 protected:
  using Bytes = boot_records_test::Bytes;

  explicit BootRecordsTest(boot_records_test::EarlyPhase early = {}) : early_(early) {}
  void BuildMachine() override;
  void TearDown() override;

  // Variables under any GUID.
  void PutVariable(const std::u16string &name, const EFI_GUID &guid, UINT32 attributes, const Bytes &value);
  // Deletes the variable when it exists.
  void Delete(const std::u16string &name, const EFI_GUID &guid);
  std::optional<Bytes> GetVariableBytes(const std::u16string &name, const EFI_GUID &guid);
  std::optional<UINT32> VariableAttributes(const std::u16string &name, const EFI_GUID &guid);

  std::optional<Bytes> LastBoot();
  std::optional<Bytes> FastBootOption();
  std::optional<Bytes> LastBootFailed();

  // Fast boot enabled in the policy, the protocol and the fast-boot service installed and "Setup"
  // present: every check then passes unless a test sets something that refuses.
  void EnableFastBoot();

  // What entry 3 of the fast path does: the policy located by step 20 (run with fast boot off so
  // that it decides nothing), then the ready-to-boot recorder registered. Returns its status.
  EFI_STATUS ArmRecorderAsFastPathDoes();
  // The ready-to-boot event group signalled as the boot engine does before it starts an option.
  void SignalReadyToBoot();

  // A host folder attached as an EFI system partition on the SATA disk at `port`, holding the
  // files named (relative paths, "/" separated). Returns the partition's full device path.
  sim::DevicePathBytes AttachEsp(const std::vector<std::string> &files, UINT16 port = 0);
  // A disk without partition table holding one FAT volume, made by mkfs.vfat and mcopy, with the
  // files named (under "EFI/"), on the SATA port; returns the disk's device path.
  sim::DevicePathBytes AttachWholeDiskFat(const std::vector<std::string> &files, UINT16 port);

  sim::FastBootPolicyProvider policy{platform};
  sim::BootStateServices services{platform};
  sim::FastBootService fastBootService{platform};
  sim::CapsuleSet capsules{platform};
  sim::storage::Disks disks{platform};

 private:
  boot_records_test::EarlyPhase early_;
  std::filesystem::path NewFolder();
  std::vector<std::filesystem::path> folders_;
};
