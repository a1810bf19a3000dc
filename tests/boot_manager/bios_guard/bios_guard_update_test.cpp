// The update over the simulated BIOS Guard: what reaches the flash, in which order, the status
// per boot mode, progress, and the refusals that must leave the flash untouched.
#include "boot_manager/bios_guard/flashing/bios_guard_update.h"

#include <map>

#include "firmware_support/uefi/hob.h"
#include "pfat_test_support.h"
#include "platform_sim/bios_guard/bios_guard_machine.h"
#include "platform_sim/cpu/cpu_sim.h"
#include "platform_sim/dxe/hob_builder.h"
#include "platform_sim/variables/runtime_services.h"

namespace {

std::vector<UINTN> gProgress;
EFI_STATUS EFIAPI RecordProgress(UINTN Completion) {
  gProgress.push_back(Completion);
  return EFI_SUCCESS;
}

sim::SimPackageSpec WriteAt(uint32_t offset, uint8_t value, size_t size = 16) {
  return {{{offset, std::vector<uint8_t>(size, value)}}, false};
}

// BIOS (flag 1, two packages), ME (flag 9), EC (flag 2), written in the order EC?, ME, BIOS.
sim::PfatImageSpec ThreeRegions(char type = 'a') {
  sim::PfatImageSpec spec;
  spec.type = type;
  spec.regions = {{1, "BIOS", {WriteAt(0x1000, 0xB1), WriteAt(0x2000, 0xB2)}, {}},
                  {9, "ME", {WriteAt(0x3000, 0x3E)}, {}},
                  {2, "EC", {WriteAt(0x4000, 0xEC)}, {}}};
  spec.positions = {2, 1, 0};
  return spec;
}

// One simulated machine with BIOS Guard, booted in the options' boot mode.
struct UpdateRig {
  explicit UpdateRig(sim::BiosGuardMachineOptions options = {}) {
    InitializeFirmwareServices(platform.CoreImageHandle(), platform.SystemTable());
    platform.Hobs().SetBootMode(options.boot_mode);
    EXPECT_EQ(platform.PublishHobList(), EFI_SUCCESS);
    machine = std::make_unique<sim::BiosGuardMachine>(platform, options);
    EXPECT_EQ(machine->PublishConfigProtocol(), EFI_SUCCESS);
    gProgress.clear();
  }
  EFI_STATUS Update(const std::vector<uint8_t> &image, bool progress = true) {
    return BiosGuardUpdate(image.data(), image.size(), progress ? RecordProgress : nullptr);
  }
  // Where each write the runs made went, in order.
  std::vector<uint32_t> WrittenOffsets() const {
    std::vector<uint32_t> out;
    for (const sim::BiosGuardRun &run : machine->Runs())
      for (const sim::SimFlashWrite &w : run.writes) out.push_back(w.flash_offset);
    return out;
  }
  const std::vector<uint8_t> &Flash() const { return machine->Flash(); }

  sim::Platform platform;
  std::unique_ptr<sim::BiosGuardMachine> machine;
};

TEST(BiosGuardUpdateTest, WritesRegionsInFlashOrderAndReportsProgress) {
  UpdateRig rig;
  ASSERT_EQ(rig.Update(sim::BuildPfatImage(ThreeRegions())), EFI_SUCCESS);
  // Position 0 is EC (flag 2, not written under an order), then ME (flag 9), then BIOS.
  EXPECT_EQ(rig.WrittenOffsets(), (std::vector<uint32_t>{0x3000, 0x1000, 0x2000}));
  EXPECT_EQ(rig.Flash()[0x1000], 0xB1);
  EXPECT_EQ(rig.Flash()[0x200F], 0xB2);
  EXPECT_EQ(rig.Flash()[0x3000], 0x3E);
  EXPECT_EQ(rig.Flash()[0x4000], 0xFF);
  // Four packages in the table: step 20, from 1.
  EXPECT_EQ(gProgress, (std::vector<UINTN>{1, 21, 41}));
  // Each run was started by one byte 0 written to the trigger port.
  size_t triggers = 0;
  for (const sim::CpuAccess &a : rig.platform.Cpu().AccessLog())
    if (a.kind == sim::AccessKind::PortWrite && a.address == 0x880) {
      EXPECT_EQ(a.width, 1);
      EXPECT_EQ(a.value, 0u);
      ++triggers;
    }
  EXPECT_EQ(triggers, 3u);
  EXPECT_TRUE(rig.platform.Leaks().empty());
}

TEST(BiosGuardUpdateTest, TypesWithoutAnOrderAndTopSwap) {
  struct Row {
    const char *what;
    sim::PfatImageSpec spec;
    bool lpc_top_swap, spi_top_swap;
    EFI_STATUS status;
    std::vector<uint32_t> written;
  };
  sim::PfatImageSpec no_config = ThreeRegions('c');
  no_config.configuration_line = false;
  sim::PfatImageSpec bad_digits = ThreeRegions('e');
  bad_digits.order_digits = "00XY";
  const std::vector<Row> rows = {
      {"type f writes all flags in table order",
       ThreeRegions('f'),
       true,
       true,
       EFI_SUCCESS,
       {0x1000, 0x2000, 0x3000, 0x4000}},
      {"Top Swap in both registers skips flag 9",
       ThreeRegions('b'),
       true,
       true,
       EFI_SUCCESS,
       {0x1000, 0x2000}},
      {"Top Swap in the LPC register only is not active",
       ThreeRegions('b'),
       true,
       false,
       EFI_SUCCESS,
       {0x3000, 0x1000, 0x2000}},
      {"Top Swap in the SPI register only is not active",
       ThreeRegions('d'),
       false,
       true,
       EFI_SUCCESS,
       {0x3000, 0x1000, 0x2000}},
      {"no configuration line: flag 1 only, and the failure",
       no_config,
       true,
       true,
       EFI_INVALID_PARAMETER,
       {0x1000, 0x2000}},
      {"order digits that are not hexadecimal", bad_digits, false, false, EFI_UNSUPPORTED, {0x1000, 0x2000}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    sim::BiosGuardMachineOptions options;
    options.lpc_top_swap = r.lpc_top_swap;
    options.spi_top_swap = r.spi_top_swap;
    UpdateRig rig(options);
    EXPECT_EQ(rig.Update(sim::BuildPfatImage(r.spec), false), r.status);
    EXPECT_EQ(rig.WrittenOffsets(), r.written);
    EXPECT_TRUE(rig.platform.Leaks().empty());
  }
}

// BIOS Guard refuses the first BIOS package. Its region stops there, the others are written,
// and the update reports the refusal whatever the boot mode.
TEST(BiosGuardUpdateTest, ARefusedPackageIsReportedInEveryBootMode) {
  for (UINT32 mode : {BOOT_WITH_FULL_CONFIGURATION, BOOT_IN_RECOVERY_MODE, BOOT_ON_FLASH_UPDATE}) {
    SCOPED_TRACE(mode);
    sim::BiosGuardMachineOptions options;
    options.boot_mode = mode;
    options.refuse_at = 0;
    UpdateRig rig(options);
    sim::PfatImageSpec spec = ThreeRegions();
    spec.positions = {0, 1, 2};
    spec.regions[2].flag = 1;
    EXPECT_EQ(rig.Update(sim::BuildPfatImage(spec)), EFI_ACCESS_DENIED);
    ASSERT_EQ(rig.machine->Runs().size(), 3u);  // BIOS #1 refused, BIOS #2 not tried, ME, EC
    EXPECT_EQ(rig.machine->Runs()[0].status, sim::BiosGuardStatus::BadCertificate);
    EXPECT_EQ(rig.Flash()[0x1000], 0xFF);
    EXPECT_EQ(rig.Flash()[0x2000], 0xFF);
    EXPECT_EQ(rig.Flash()[0x3000], 0x3E);
    EXPECT_EQ(rig.Flash()[0x4000], 0xEC);
  }
}

TEST(BiosGuardUpdateTest, AFlashErrorMidwayIsTheResult) {
  sim::BiosGuardMachineOptions options;
  options.flash_error_at = 0;
  UpdateRig rig(options);
  EXPECT_EQ(rig.Update(sim::BuildPfatImage(ThreeRegions('f'))), EFI_ACCESS_DENIED);
  // Half of the first write reached the flash, BIOS stopped, the other regions went on.
  EXPECT_EQ(rig.Flash()[0x1007], 0xB1);
  EXPECT_EQ(rig.Flash()[0x1008], 0xFF);
  EXPECT_EQ(rig.Flash()[0x2000], 0xFF);
  EXPECT_EQ(rig.Flash()[0x3000], 0x3E);
  EXPECT_EQ(rig.Flash()[0x4000], 0xEC);
}

TEST(BiosGuardUpdateTest, AResetInAFlashUpdateBootEndsTheUpdateAfterThatPackage) {
  sim::BiosGuardMachineOptions options;
  options.boot_mode = BOOT_ON_FLASH_UPDATE;
  options.reset_at = 0;
  UpdateRig rig(options);
  EXPECT_THROW(rig.Update(sim::BuildPfatImage(ThreeRegions('f'))), sim::PlatformReset);
  EXPECT_EQ(rig.machine->Runs().size(), 1u);
  EXPECT_EQ(rig.Flash()[0x1000], 0xB1);
  EXPECT_EQ(rig.Flash()[0x2000], 0xFF);
  EXPECT_EQ(rig.platform.Runtime().ResetLog().size(), 1u);
}

struct RefusalCase {
  const char *what;
  std::function<std::vector<uint8_t>()> image;
  std::function<void(sim::BiosGuardMachineOptions &)> machine;
  EFI_STATUS status;
};

std::vector<uint8_t> Changed(std::function<void(std::vector<uint8_t> &)> change, char type = 'a') {
  std::vector<uint8_t> image = sim::BuildPfatImage(ThreeRegions(type));
  change(image);
  return image;
}

std::vector<RefusalCase> RefusalCases() {
  auto whole = [] { return sim::BuildPfatImage(ThreeRegions()); };
  auto as_is = [](sim::BiosGuardMachineOptions &) {};
  return {
      {"BIOS Guard not available", whole, [](auto &o) { o.available = false; }, EFI_UNSUPPORTED},
      {"BIOS Guard not enabled", whole, [](auto &o) { o.enabled = false; }, EFI_UNSUPPORTED},
      {"type 'g'", [] { return Changed([](auto &i) { i[16] = 'g'; }); }, as_is, EFI_NOT_READY},
      {"a digit as type", [] { return Changed([](auto &i) { i[16] = '1'; }); }, as_is, EFI_NOT_READY},
      {"an image of 16 bytes", [] { return Changed([](auto &i) { i.resize(16); }); }, as_is,
       EFI_INVALID_PARAMETER},
      {"no packages counted",
       [] {
         return sim::BuildPfatImageFromText('f', "", "1 A 0 x\r\n", sim::BuildSimPackage(WriteAt(0, 1)));
       },
       as_is, EFI_NOT_READY},
      {"the last package cut short", [] { return Changed([](auto &i) { i.pop_back(); }, 'f'); }, as_is,
       EFI_INVALID_PARAMETER},
      {"a package larger than BIOS Guard memory below the certificate area",
       [] {
         sim::PfatImageSpec spec = ThreeRegions('f');
         spec.regions[2].packages[0] = WriteAt(0x4000, 0xEC, 0x100000 - 0x28000 - 48 - 12 + 1);
         return sim::BuildPfatImage(spec);
       },
       [](auto &o) { o.flash_size = 0x100000; }, EFI_BAD_BUFFER_SIZE},
      {"BIOS Guard memory smaller than its certificate area", whole, [](auto &o) { o.memory_size_mib = 0; },
       EFI_BAD_BUFFER_SIZE},
  };
}

// Each refusal comes before the first write.
TEST(BiosGuardUpdateTest, RefusalsLeaveTheFlashUntouched) {
  for (const RefusalCase &c : RefusalCases()) {
    SCOPED_TRACE(c.what);
    sim::BiosGuardMachineOptions options;
    c.machine(options);
    UpdateRig rig(options);
    EXPECT_EQ(rig.Update(c.image()), c.status);
    EXPECT_TRUE(rig.machine->Runs().empty());
    EXPECT_TRUE(gProgress.empty());
    EXPECT_TRUE(rig.platform.Leaks().empty());
  }
}

TEST(BiosGuardUpdateTest, WithoutTheConfigurationProtocolItsLookupFailureIsReturned) {
  sim::Platform platform;
  InitializeFirmwareServices(platform.CoreImageHandle(), platform.SystemTable());
  sim::BiosGuardMachine machine(platform);  // never published
  const std::vector<uint8_t> image = sim::BuildPfatImage(ThreeRegions());
  EXPECT_EQ(BiosGuardUpdate(image.data(), image.size(), nullptr), EFI_NOT_FOUND);
  EXPECT_TRUE(machine.Runs().empty());
  EXPECT_TRUE(platform.Leaks().empty());
}

// A duplicate name writes both regions' packages once each, and a count of 0 takes a slot.
TEST(BiosGuardUpdateTest, DuplicateNamesAndEmptyRegions) {
  UpdateRig rig;
  sim::PfatImageSpec spec;
  spec.type = 'a';
  spec.regions = {{1, "BIOS", {WriteAt(0x1000, 1)}, {}},
                  {1, "GAP", {WriteAt(0x8000, 8)}, std::string("0")},
                  {1, "BIOS", {WriteAt(0x2000, 2)}, {}},
                  {1, "EC", {WriteAt(0x3000, 3)}, {}}};
  spec.positions = {0, 1, 2, 3};
  ASSERT_EQ(rig.Update(sim::BuildPfatImage(spec)), EFI_SUCCESS);
  EXPECT_EQ(rig.WrittenOffsets(), (std::vector<uint32_t>{0x1000, 0x2000, 0x3000}));
  EXPECT_EQ(gProgress, (std::vector<UINTN>{1, 27, 53}));
}

TEST(BiosGuardUpdateTest, AHundredPackagesReportProgressUpTo100) {
  UpdateRig rig;
  sim::PfatImageSpec spec;
  spec.type = 'f';
  spec.regions.push_back({1, "BIOS", {}, {}});
  for (uint32_t i = 0; i < 100; ++i)
    spec.regions[0].packages.push_back(WriteAt(i * 16, static_cast<uint8_t>(i)));
  ASSERT_EQ(rig.Update(sim::BuildPfatImage(spec)), EFI_SUCCESS);
  ASSERT_EQ(gProgress.size(), 100u);
  EXPECT_EQ(gProgress.front(), 1u);
  EXPECT_EQ(gProgress.back(), 100u);
  EXPECT_EQ(rig.Flash()[99 * 16], 99);
}

}  // namespace
