// The hook on the BIOS firmware-management instance and what its SetImage does: validation in
// SMM piece by piece, then the BIOS Guard update, and the abort reasons of both failures.
#include "../boot_manager_fixture.h"
#include "boot_manager/bios_guard/bios_guard_buffer.h"
#include "boot_manager/bios_guard/bios_guard_steps.h"
#include "boot_manager/bios_guard/fmp_hook/fmp_hook_step.h"
#include "boot_manager/bios_guard/fmp_hook/fmp_set_image.h"
#include "boot_manager/bios_guard/fmp_hook/smm_validation.h"
#include "boot_manager/driver_entry.h"
#include "firmware_support/uefi/hob.h"
#include "platform_sim/bios_guard/bios_fmp_instance.h"
#include "platform_sim/bios_guard/bios_guard_machine.h"
#include "platform_sim/bios_guard/pfat_image_builder.h"
#include "platform_sim/bios_guard/smm_validation_handler.h"
#include "platform_sim/dxe/hob_builder.h"

namespace {

constexpr EFI_GUID kOtherType =
    FW_GUID(0x11111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55);

sim::BiosFmpOptions Typed(const EFI_GUID &type) {
  sim::BiosFmpOptions options;
  options.image_type = type;
  return options;
}

std::vector<uint8_t> SmallImage() {
  sim::PfatImageSpec spec;
  spec.type = 'a';
  spec.regions = {{1, "BIOS", {{{{0x1000, std::vector<uint8_t>(32, 0xB1)}}, false}}, {}}};
  return sim::BuildPfatImage(spec);
}

class FmpHookTest : public BootManagerTest {
 protected:
  sim::BiosFmpInstance &AddFmp(sim::BiosFmpOptions options) {
    fmps.push_back(std::make_unique<sim::BiosFmpInstance>(platform, options));
    EXPECT_EQ(fmps.back()->Publish(), EFI_SUCCESS);
    return *fmps.back();
  }
  sim::BiosFmpInstance &AddBiosFmp() { return AddFmp(Typed(BiosGuardImageTypeId)); }
  void PublishSmm() { EXPECT_EQ(smm.Publish(), EFI_SUCCESS); }

  EFI_STATUS SetImage(sim::BiosFmpInstance &fmp, UINT8 index, const std::vector<uint8_t> &image,
                      std::u16string *reason = nullptr) {
    CHAR16 *abort_reason = nullptr;
    EFI_FIRMWARE_MANAGEMENT_PROTOCOL *p = fmp.Protocol();
    EFI_STATUS status = p->SetImage(p, index, image.empty() ? nullptr : image.data(), image.size(), nullptr,
                                    nullptr, &abort_reason);
    if (abort_reason != nullptr) {
      EXPECT_TRUE(platform.Memory().IsPoolBlock(abort_reason));
      if (reason != nullptr) *reason = abort_reason;
      bs->FreePool(abort_reason);
    }
    return status;
  }

  std::vector<std::unique_ptr<sim::BiosFmpInstance>> fmps;
  sim::SmmValidationHandler smm{platform};
};

TEST_F(FmpHookTest, HooksOnlyTheFirstInstanceWithTheBiosGuardType) {
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  sim::BiosFmpInstance &other = AddFmp(Typed(kOtherType));
  sim::BiosFmpOptions no_descriptor = Typed(BiosGuardImageTypeId);
  no_descriptor.descriptor_count = 0;
  sim::BiosFmpInstance &empty = AddFmp(no_descriptor);
  sim::BiosFmpOptions too_small = Typed(BiosGuardImageTypeId);
  too_small.reported_size = 8;  // not even the type
  sim::BiosFmpInstance &tiny = AddFmp(too_small);
  sim::BiosFmpInstance &first = AddBiosFmp();
  sim::BiosFmpInstance &second = AddBiosFmp();

  const size_t held = platform.Leaks().size();
  HookBiosFirmwareUpdate();
  EXPECT_TRUE(other.SetImageIsOwn());
  EXPECT_TRUE(empty.SetImageIsOwn());
  EXPECT_TRUE(tiny.SetImageIsOwn());
  EXPECT_EQ(first.Protocol()->SetImage, &BiosGuardFmpSetImage);
  EXPECT_TRUE(second.SetImageIsOwn());
  EXPECT_EQ(second.GetImageInfoCalls(), 0);  // the walk stopped at the hooked one
  EXPECT_EQ(first.GetImageInfoCalls(), 2);
  EXPECT_EQ(platform.Leaks().size(), held);  // descriptors, names and handle buffer freed
}

TEST_F(FmpHookTest, WithoutAnyInstanceTheSearchFailureIsTheStatus) {
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  EXPECT_EQ(InstallBiosGuardFmpHook(), EFI_NOT_FOUND);
  AddFmp(Typed(kOtherType));
  EXPECT_EQ(InstallBiosGuardFmpHook(), EFI_SUCCESS);
}

TEST_F(FmpHookTest, BadIndexOrNoImageSendsNothingToSmm) {
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  PublishSmm();
  sim::BiosFmpInstance &fmp = AddBiosFmp();
  HookBiosFirmwareUpdate();
  const std::vector<uint8_t> image = SmallImage();
  std::u16string reason;
  for (UINT8 index : {0, 2, 255}) EXPECT_EQ(SetImage(fmp, index, image, &reason), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SetImage(fmp, 1, {}, &reason), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(reason.empty());
  EXPECT_TRUE(smm.Calls().empty());
}

// Pieces of 0x10000 bytes, then the validate call with the image's own address and size.
TEST_F(FmpHookTest, ValidationStreamsPiecesThenValidates) {
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  PublishSmm();
  struct Row {
    size_t size;
    std::vector<uint64_t> lengths;  // of the pieces
  } rows[] = {
      {0x10000, {0x10000}}, {0x10001, {0x10000, 1}}, {0x25000, {0x10000, 0x10000, 0x5000}}, {20, {20}}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.size);
    std::vector<uint8_t> image(r.size);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
    memcpy(image.data() + 8, "_ORVPFAT", 8);
    const size_t before = smm.Calls().size();
    EXPECT_EQ(ValidateInSmm(image.data(), image.size()), EFI_SUCCESS);
    ASSERT_EQ(smm.Calls().size() - before, r.lengths.size() + 1);
    for (size_t k = 0; k < r.lengths.size(); ++k) {
      const sim::SmmValidationCall &c = smm.Calls()[before + k];
      EXPECT_EQ(c.function, 1u);
      EXPECT_EQ(c.offset_or_size, k * 0x10000);
      EXPECT_EQ(c.length, r.lengths[k]);
      EXPECT_EQ(c.address, reinterpret_cast<uint64_t>(gBiosGuard.UpdateBuffer) + 72);
      EXPECT_EQ(c.comm_size, 0x10048u);
    }
    const sim::SmmValidationCall &v = smm.Calls().back();
    EXPECT_EQ(v.function, 0u);
    EXPECT_EQ(v.address, reinterpret_cast<uint64_t>(image.data()));
    EXPECT_EQ(v.offset_or_size, r.size);
    EXPECT_EQ(v.length, r.lengths.back());  // still the last piece's
  }
  // An empty image sends only the validate call (which this handler rejects).
  const size_t before = smm.Calls().size();
  EXPECT_EQ(ValidateInSmm(nullptr, 0), sim::kSmmValidationRejected);
  ASSERT_EQ(smm.Calls().size() - before, 1u);
  EXPECT_EQ(smm.Calls().back().function, 0u);
}

TEST_F(FmpHookTest, TheProtocolIsLookedUpOnceAndAFailedLookupStays) {
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  sim::BiosFmpInstance &fmp = AddBiosFmp();
  HookBiosFirmwareUpdate();
  const std::vector<uint8_t> image = SmallImage();
  std::u16string reason;
  EXPECT_EQ(SetImage(fmp, 1, image, &reason), EFI_NOT_FOUND);
  EXPECT_EQ(reason, kAbortReasonValidateFail);
  PublishSmm();  // too late: the lookup is not tried again
  EXPECT_EQ(SetImage(fmp, 1, image, &reason), kSmmValidateNoAnswer);
  EXPECT_EQ(SmmValidateCall(0), kSmmValidateNoAnswer);
  EXPECT_TRUE(smm.Calls().empty());
}

TEST_F(FmpHookTest, AMissingRuntimeBufferIsOutOfResources) {
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  PublishSmm();
  sim::BiosFmpInstance &fmp = AddBiosFmp();
  HookBiosFirmwareUpdate();
  bs->FreePool(gBiosGuard.UpdateBuffer);
  gBiosGuard.UpdateBuffer = nullptr;  // as after a failed allocation at entry
  std::u16string reason;
  EXPECT_EQ(SetImage(fmp, 1, SmallImage(), &reason), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(reason, kAbortReasonValidateFail);
  EXPECT_EQ(SmmValidateCall(1), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(smm.Calls().empty());
}

// A machine of its own per outcome: driver started, SMM handler, BIOS Guard, one BIOS instance
// hooked by the step.
struct HookRig {
  HookRig(const sim::SmmValidationOptions &smm_options, const sim::BiosGuardMachineOptions &machine_options)
      : smm(platform, smm_options),
        machine(platform, machine_options),
        fmp(platform, Typed(BiosGuardImageTypeId)) {
    sim::NativeImage image = platform.RegisterNativeImage("BootManagerDxe", Entry);
    EXPECT_EQ(platform.LoadAndStart(image.buffer), EFI_SUCCESS);
    platform.Hobs().SetBootMode(machine_options.boot_mode);
    EXPECT_EQ(platform.PublishHobList(), EFI_SUCCESS);
    EXPECT_EQ(smm.Publish(), EFI_SUCCESS);
    EXPECT_EQ(machine.PublishConfigProtocol(), EFI_SUCCESS);
    EXPECT_EQ(fmp.Publish(), EFI_SUCCESS);
    HookBiosFirmwareUpdate();
  }
  static EFI_STATUS EFIAPI Entry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
    return BootManagerDriverEntry(ImageHandle, SystemTable);
  }
  sim::Platform platform;
  sim::SmmValidationHandler smm;
  sim::BiosGuardMachine machine;
  sim::BiosFmpInstance fmp;
};

// What the hooked SetImage returns and which abort reason it leaves, outcome by outcome.
TEST(FmpHookOutcomeTest, StatusAndAbortReasonPerOutcome) {
  struct Row {
    const char *what;
    std::function<void(sim::SmmValidationOptions &, sim::BiosGuardMachineOptions &)> setup;
    EFI_STATUS status;
    const char16_t *reason;  // NULL: none
    bool flashed;
  };
  const Row rows[] = {
      {"validated and flashed", [](auto &, auto &) {}, EFI_SUCCESS, nullptr, true},
      {"the handler's verdict", [](auto &s, auto &) { s.verdict = EFI_SECURITY_VIOLATION; },
       EFI_SECURITY_VIOLATION, kAbortReasonValidateFail, false},
      {"Communicate fails on the validate call", [](auto &s, auto &) { s.communicate_fails_at = 1; },
       EFI_DEVICE_ERROR, kAbortReasonValidateFail, false},
      {"Communicate fails on the first piece", [](auto &s, auto &) { s.communicate_fails_at = 0; },
       EFI_DEVICE_ERROR, kAbortReasonValidateFail, false},
      {"BIOS Guard off", [](auto &, auto &m) { m.enabled = false; }, EFI_UNSUPPORTED, kAbortReasonUpdateFail,
       false},
      {"the package refused", [](auto &, auto &m) { m.refuse_at = 0; }, EFI_ACCESS_DENIED,
       kAbortReasonUpdateFail, false},
      {"refused on a flash-update boot",
       [](auto &, auto &m) {
         m.refuse_at = 0;
         m.boot_mode = BOOT_ON_FLASH_UPDATE;
       },
       EFI_ACCESS_DENIED, kAbortReasonUpdateFail, false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    sim::SmmValidationOptions smm_options;
    sim::BiosGuardMachineOptions machine_options;
    r.setup(smm_options, machine_options);
    HookRig rig(smm_options, machine_options);
    EFI_FIRMWARE_MANAGEMENT_PROTOCOL *p = rig.fmp.Protocol();
    ASSERT_EQ(p->SetImage, &BiosGuardFmpSetImage);
    const std::vector<uint8_t> image = SmallImage();
    CHAR16 *reason = nullptr;
    EXPECT_EQ(p->SetImage(p, 1, image.data(), image.size(), nullptr, nullptr, &reason), r.status);
    if (r.reason == nullptr) {
      EXPECT_EQ(reason, nullptr);
    } else {
      ASSERT_NE(reason, nullptr);
      EXPECT_EQ(std::u16string(reason), r.reason);
      EXPECT_TRUE(rig.platform.Memory().IsPoolBlock(reason));
      rig.platform.BootServices()->FreePool(reason);
    }
    EXPECT_EQ(rig.machine.Flash()[0x1000], r.flashed ? 0xB1 : 0xFF);
    EXPECT_EQ(rig.fmp.OwnSetImageCalls(), 0);
  }
}

// UEFI callers may pass no place for the reason; the failure is still returned.
TEST(FmpHookOutcomeTest, NoPlaceForTheAbortReason) {
  sim::SmmValidationOptions smm_options;
  smm_options.verdict = EFI_SECURITY_VIOLATION;
  HookRig rig(smm_options, {});
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL *p = rig.fmp.Protocol();
  const std::vector<uint8_t> image = SmallImage();
  const size_t held = rig.platform.Leaks().size();
  EXPECT_EQ(p->SetImage(p, 1, image.data(), image.size(), nullptr, nullptr, nullptr), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(rig.platform.Leaks().size(), held);
}

}  // namespace
