// The shipped boot manager's USB host controller preparation inside the simulated platform: step
// 11 reads an xHCI controller's registers in its memory BAR and releases the legacy hand-off. The
// real binary's loads and stores in the PCI memory window are trapped and carried out by the
// controller model; the host module of the same driver must make the very same accesses and fill
// the USB stack's record alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "firmware_support/uefi/protocols/bds_arch.h"
#include "platform_sim/boot/image_format.h"
#include "platform_sim/cpu/cpu_sim.h"
#include "platform_sim/devices/pi_pcd.h"
#include "platform_sim/devices/usb_stack.h"
#include "platform_sim/devices/xhci_controller.h"
#include "platform_sim/pe/pe_image_format.h"
#include "platform_sim/platform.h"
#include "platform_sim/trap/image_guard.h"
#include "platform_sim/trap/trap_handler.h"
#include "tests/pe/pe_test_files.h"

namespace sim {
namespace {

// Boots the driver once for each build on a fresh simulated platform and compares what the two
// runs did to an xHCI controller. Boot publishes the controller, the USB stack and the PCD
// database before it starts the driver, enters the driver's BDS protocol, then condenses the
// outcome into a PrepRun. The test holds both runs to a few fixed values and then to each other,
// so registers without a fixed expectation are still covered by the comparison.
enum class DriverBuild { RealBinary, HostModule };

struct PrepRun {
  bool skipped = false;
  std::string skip_reason;
  std::vector<std::string> accesses;  // the controller's register accesses, in order
  std::vector<uint32_t> record;       // fields of its record that hold no host address
  uint64_t pages = 0;
  // Starts as true so that a run which never gets as far as asking the controller cannot pass for
  // a completed hand-off.
  bool bios_owned = true;
  size_t requests = 0;
};

// Every kind other than MmioRead is rendered as a write, so callers filter the log first. The
// address and value are hex and the width is decimal bytes.
std::string Describe(const CpuAccess &a) {
  char text[96];
  snprintf(text, sizeof text, "%s 0x%llX/%u = 0x%llX", a.kind == AccessKind::MmioRead ? "read" : "write",
           static_cast<unsigned long long>(a.address), a.width, static_cast<unsigned long long>(a.value));
  return text;
}

// Passing by value gives the caller a temporary, so no reference to the record's own field is
// formed.
template <typename T>
T Copy(T value) {
  return value;
}

// Returns void because the ASSERT macros need it. A failed one leaves only this function, so
// callers must check for fatal failures themselves.
void Boot(DriverBuild build, PrepRun *run) {
  std::vector<UINT8> driver_file =
      test::BootManagerImage(build == DriverBuild::RealBinary, &run->skip_reason);
  if (driver_file.empty()) {
    run->skipped = true;
    return;
  }

  Platform platform;
  AddPeImageFormat(platform);
  ASSERT_EQ(platform.PublishHobList(), EFI_SUCCESS);
  EFI_BOOT_SERVICES *bs = platform.BootServices();
  PciRootBridge &root = platform.Pci().AddRootBridge(0);
  XhciControllerSpec spec;
  spec.handoff_delay_us = 3000;
  spec.debug_capability = true;
  XhciController xhci(platform, root, 0x14, 0, spec);
  ASSERT_EQ(platform.Pci().Publish(), EFI_SUCCESS);
  UsbStack stack(platform);
  stack.Global().HcOptions = kUsbHcOptionXhci;
  stack.Global().ControllerMemoryMode = 1;
  stack.Global().RequestEnabled = 1;
  stack.Table().StackReady0 = stack.Table().StackReady1 = 1;
  ASSERT_EQ(stack.InstallSupport(), EFI_SUCCESS);
  ASSERT_EQ(stack.InstallRequestService(), EFI_SUCCESS);
  PiPcdDatabase pcd(platform);
  ASSERT_EQ(pcd.Install(), EFI_SUCCESS);

  EFI_HANDLE driver = nullptr;
  ASSERT_EQ(bs->LoadImage(FALSE, platform.CoreImageHandle(), nullptr, driver_file.data(), driver_file.size(),
                          &driver),
            EFI_SUCCESS);
  ASSERT_EQ(bs->StartImage(driver, nullptr, nullptr), EFI_SUCCESS);
  EFI_BDS_ARCH_PROTOCOL *bds = nullptr;
  ASSERT_EQ(bs->LocateProtocol(&EFI_BDS_ARCH_PROTOCOL_GUID, nullptr, reinterpret_cast<void **>(&bds)),
            EFI_SUCCESS);
  // Drops whatever loading and starting the driver logged, so the first access kept is the first
  // one made from Entry.
  platform.Cpu().ClearLog();
  RunImageCode([&] { bds->Entry(bds); });

  // The unsigned subtraction checks both ends of the BAR at once: with the base at 0xA0000000,
  // address 0x9FFFFFFF wraps to a huge offset and is left out.
  for (const CpuAccess &a : platform.Cpu().AccessLog())
    if ((a.kind == AccessKind::MmioRead || a.kind == AccessKind::MmioWrite) &&
        a.address - spec.bar_address < kXhciBarSize)
      run->accesses.push_back(Describe(a));
  const std::vector<const UsbXhciRecord *> records = stack.XhciRecords();
  ASSERT_EQ(records.size(), 1u);
  ASSERT_NE(records[0], nullptr);
  const UsbXhciRecord &r = *records[0];
  run->record = {Copy(r.CapLength),
                 Copy(r.HciVersion),
                 Copy(r.HcsParams1),
                 Copy(r.HcsParams2),
                 Copy(r.HccParams1),
                 Copy(r.LegacySupportOffset),
                 Copy(r.DebugCapabilityOffset),
                 Copy(r.Usb2Protocol[2]),
                 Copy(r.Usb3xProtocolCount),
                 Copy(r.PageSize),
                 Copy(r.ContextSize)};
  run->pages = Copy(r.Pages);
  // Asked of the controller model rather than the driver's record, so it shows what reached the
  // device.
  run->bios_owned = xhci.BiosOwned();
  run->requests = stack.Requests().size();
}

TEST(RealUsbPrep, TheRealBinaryAndTheHostModuleTouchTheControllerAlike) {
  PrepRun real, host;
  ASSERT_NO_FATAL_FAILURE(Boot(DriverBuild::RealBinary, &real));
  ASSERT_NO_FATAL_FAILURE(Boot(DriverBuild::HostModule, &host));
  // Skipping comes before the checks because a skipped run keeps its defaults, such as zero pages,
  // and would fail them.
  if (real.skipped) GTEST_SKIP() << real.skip_reason;
  if (host.skipped) GTEST_SKIP() << host.skip_reason;
  for (const PrepRun *run : {&real, &host}) {
    EXPECT_FALSE(run->bios_owned);
    EXPECT_EQ(run->pages, 282u);
    EXPECT_EQ(run->requests, 1u);
    // Fatal, since front() on an empty vector is undefined.
    ASSERT_FALSE(run->accesses.empty());
    EXPECT_EQ(run->accesses.front(), "read 0xA0000000/1 = 0x80");  // CAPLENGTH
  }
  EXPECT_EQ(real.record, host.record);
  // Vector equality covers order and count too, so one extra polling read in either build fails
  // here.
  EXPECT_EQ(real.accesses, host.accesses);
}

}  // namespace
}  // namespace sim
