// A BIOS image whose BIOS Guard part is an _ORVPFAT image: the flash agent checks it against the
// running firmware and hands its BIOS Guard part to the firmware's SMI; the bytes the firmware
// received then go, at the next boot, through the hooked SetImage of the BIOS
// firmware-management instance, and the simulated SPI flash ends up as the packages say.
#include "boot_manager/bios_guard/bios_guard_steps.h"
#include "boot_manager/bios_guard/fmp_hook/fmp_hook_step.h"
#include "boot_manager/bios_guard/fmp_hook/fmp_set_image.h"
#include "boot_manager/driver_entry.h"
#include "platform_sim/bios_guard/bios_fmp_instance.h"
#include "platform_sim/bios_guard/bios_guard_machine.h"
#include "platform_sim/bios_guard/pfat_image_builder.h"
#include "platform_sim/bios_guard/smm_validation_handler.h"
#include "platform_sim/dxe/hob_builder.h"
#include "platform_sim/platform.h"
#include "tests/flash_agent/agent_fixture.h"

namespace {

EFI_STATUS EFIAPI BootManagerImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return BootManagerDriverEntry(ImageHandle, SystemTable);
}

sim::SimPackageSpec WriteAt(uint32_t offset, uint8_t value, size_t size) {
  return {{{offset, std::vector<uint8_t>(size, value)}}, false};
}

// Three regions in flash order ME, BIOS, and an EC region of flag 2 that is not written.
sim::PfatImageSpec BiosGuardPart() {
  sim::PfatImageSpec spec;
  spec.type = 'a';
  spec.regions = {{1, "BIOS", {WriteAt(0x10000, 0xB1, 0x1000), WriteAt(0x11000, 0xB2, 0x800)}, {}},
                  {9, "ME", {WriteAt(0x2000, 0x3E, 0x400)}, {}},
                  {2, "EC", {WriteAt(0x30000, 0xEC, 0x100)}, {}}};
  spec.positions = {1, 0, 2};
  return spec;
}

using OneImageTest = AgentTest;

TEST_F(OneImageTest, TheAgentsHandOffAndTheBootTimeUpdateAcceptTheSameImage) {
  // The new BIOS image: its BIOS Guard part from offset 0, the identification record where the
  // agent looks for it, beyond the part's packages.
  const std::vector<uint8_t> part = sim::BuildPfatImage(BiosGuardPart());
  std::vector<uint8_t> image = MakeImage(BootEfi{});
  ASSERT_LT(part.size(), kImageRecordOffset);
  std::copy(part.begin(), part.end(), image.begin());

  Cfg().BiosGuardSupport = 1;
  Cfg().BiosFlashTransferSmiNumber = 0x40;
  HWSIM_Set(HWSIM_WHOLE_IMAGE_SMI, 0x40);
  ASSERT_EQ(Update(image), 0u) << Message();
  ASSERT_TRUE(Logged("[PEFlashUpdateMode] BiosGuardMeUpMode"));
  const UINT8 *received = nullptr;
  const UINT32 received_size = HWSIM_Received(HWSIM_WHOLE_IMAGE, &received);
  ASSERT_EQ(received_size, kMeUdImageSize);
  const std::vector<uint8_t> handed_over(received, received + received_size);
  ASSERT_TRUE(std::equal(part.begin(), part.end(), handed_over.begin()));

  // The next boot: the capsule processing applies the handed-over image through the instance.
  sim::Platform platform;
  sim::NativeImage driver = platform.RegisterNativeImage("BootManagerDxe", BootManagerImageEntry);
  ASSERT_EQ(platform.LoadAndStart(driver.buffer), EFI_SUCCESS);
  platform.Hobs().SetBootMode(0x12);  // BOOT_ON_FLASH_UPDATE
  ASSERT_EQ(platform.PublishHobList(), EFI_SUCCESS);
  sim::SmmValidationHandler smm(platform);
  ASSERT_EQ(smm.Publish(), EFI_SUCCESS);
  sim::BiosGuardMachineOptions options;
  options.boot_mode = 0x12;
  sim::BiosGuardMachine machine(platform, options);
  ASSERT_EQ(machine.PublishConfigProtocol(), EFI_SUCCESS);
  sim::BiosFmpOptions fmp_options;
  fmp_options.image_type = BiosGuardImageTypeId;
  sim::BiosFmpInstance fmp(platform, fmp_options);
  ASSERT_EQ(fmp.Publish(), EFI_SUCCESS);
  HookBiosFirmwareUpdate();

  EFI_FIRMWARE_MANAGEMENT_PROTOCOL *p = fmp.Protocol();
  CHAR16 *reason = nullptr;
  ASSERT_EQ(p->SetImage(p, 1, handed_over.data(), handed_over.size(), nullptr, nullptr, &reason),
            EFI_SUCCESS);
  EXPECT_EQ(reason, nullptr);
  // The whole handed-over image was validated in SMM, 0x10000 bytes at a time.
  EXPECT_EQ(smm.Calls().size(), (handed_over.size() + 0xFFFF) / 0x10000 + 1);

  std::vector<uint8_t> expected(machine.Flash().size(), 0xFF);
  std::fill_n(expected.begin() + 0x2000, 0x400, 0x3E);
  std::fill_n(expected.begin() + 0x10000, 0x1000, 0xB1);
  std::fill_n(expected.begin() + 0x11000, 0x800, 0xB2);
  EXPECT_TRUE(machine.Flash() == expected);
  ASSERT_EQ(machine.Runs().size(), 3u);
  EXPECT_EQ(machine.Runs()[0].writes[0].flash_offset, 0x2000u);  // ME first, as the order says
}

}  // namespace
