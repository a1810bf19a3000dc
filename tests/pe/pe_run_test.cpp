// Real images inside the simulated platform: LoadImage of .efi bytes, StartImage running them
// with their privileged instructions trapped onto the simulated processor, faults ending the
// image with a report, and the security protocols consulted with the file buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <exception>

#include "firmware_support/uefi/protocols/driver_binding.h"
#include "firmware_support/uefi/protocols/hii.h"
#include "firmware_support/uefi/protocols/loaded_image.h"
#include "firmware_support/uefi/protocols/security.h"
#include "platform_sim/cpu/cpu_sim.h"
#include "platform_sim/devices/pci.h"
#include "platform_sim/pe/pe_image.h"
#include "platform_sim/pe/pe_image_format.h"
#include "platform_sim/platform.h"
#include "platform_sim/trap/image_guard.h"
#include "platform_sim/trap/trap_handler.h"
#include "platform_sim/variables/runtime_services.h"
#include "platform_sim/variables/variable_store.h"
#include "tests/efi_apps/test_app_interface.h"
#include "tests/pe/pe_test_files.h"

namespace sim {
namespace {

// Loads .efi binaries into a simulated platform and compares what they leave behind with what the
// test set up. The usual path is to read a file's bytes, hand them to LoadImage, point the loaded
// image protocol at some load options, and start the handle. Results come back as StartImage's
// status, as variables the image wrote, in the simulated processor's log, or as a C++ exception
// thrown out of StartImage. GoogleTest builds a new fixture for each test, so tests do not share a
// platform, while cases looped over inside one test do, and a later case then also shows that an
// earlier one left the platform usable.
class RealImageRunTest : public ::testing::Test {
 protected:
  // The format is added before a test body can load anything, because these tests give LoadImage
  // real PE bytes.
  void SetUp() override { AddPeImageFormat(platform_); }

  // A missing file is recorded as a failure but does not stop the caller, since GoogleTest's
  // ASSERT macros need a function returning void. The caller gets an empty vector and has to
  // assert on it before relying on the contents.
  std::vector<uint8_t> Read(const std::string &relative) {
    std::vector<uint8_t> bytes = test::ReadBinary(test::EfiOutPath(relative));
    EXPECT_FALSE(bytes.empty()) << "cannot read " << test::EfiOutPath(relative) << " (make build-efi)";
    return bytes;
  }
  // Loads from memory with no device path, so the loader learns no file name. That is why fault
  // reports for such images say "PE image at 0x" where an image loaded through a path is named by
  // its file.
  EFI_STATUS Load(const std::vector<uint8_t> &bytes, EFI_HANDLE *handle) {
    return platform_.Images().LoadImage(FALSE, platform_.CoreImageHandle(), nullptr,
                                        const_cast<uint8_t *>(bytes.data()), bytes.size(), handle);
  }
  // Callers dereference the result at once, so the handle must belong to an image that is still
  // loaded. After an application has returned from StartImage its handle no longer qualifies.
  EFI_LOADED_IMAGE_PROTOCOL *Loaded(EFI_HANDLE handle) {
    void *interface = nullptr;
    EXPECT_EQ(platform_.Handles().HandleProtocol(handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &interface),
              EFI_SUCCESS);
    return static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(interface);
  }
  // Starts FaultApp with `mode` as its load options.
  EFI_STATUS RunFaultApp(UINT32 mode) {
    const std::vector<uint8_t> bytes = Read("test_apps/FaultApp.efi");
    EFI_HANDLE handle = nullptr;
    EFI_STATUS status = Load(bytes, &handle);
    // A load failure comes back as the status, so callers comparing with an expected status see it
    // there.
    if (EFI_ERROR(status)) return status;
    EFI_LOADED_IMAGE_PROTOCOL *loaded = Loaded(handle);
    // The options point at this function's own parameter. That holds because the image runs
    // entirely inside the StartImage call below, whether it returns or ends in an exception
    // passing through to the caller.
    loaded->LoadOptions = &mode;
    loaded->LoadOptionsSize = sizeof mode;
    return platform_.Images().StartImage(handle, nullptr, nullptr);
  }
  // Returns a copy of the variable's data. A variable that was not set gives an empty vector, so
  // callers check the size before copying out of it.
  std::vector<uint8_t> Variable(const char16_t *name) {
    const auto *v = platform_.Variables().Find(name, kTestAppVariableGuid);
    return v == nullptr ? std::vector<uint8_t>{} : v->data;
  }

  Platform platform_;
};

TEST_F(RealImageRunTest, ApplicationSeesItsLoadOptionsAndItsStatusComesBack) {
  const std::vector<uint8_t> bytes = Read("test_apps/LoadOptionsApp.efi");
  ASSERT_FALSE(bytes.empty());
  // An error status is requested on purpose: EFI_SUCCESS could also come from an application that
  // ignored the request.
  const UINT64 requested = EFI_NOT_FOUND;
  ASSERT_EQ(
      platform_.Variables().Set(kReturnStatusVariable, kTestAppVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS,
                                {reinterpret_cast<const uint8_t *>(&requested), sizeof requested}),
      EFI_SUCCESS);
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(Load(bytes, &handle), EFI_SUCCESS);
  EFI_LOADED_IMAGE_PROTOCOL *loaded = Loaded(handle);
  EXPECT_EQ(loaded->ImageCodeType, EfiLoaderCode);
  EXPECT_EQ(loaded->ImageDataType, EfiLoaderData);
  // Twelve characters and the terminator, two bytes each, make 26 bytes. sizeof counts the
  // terminator, so the application has to report it back as well.
  char16_t options[] = u"quiet splash";
  loaded->LoadOptions = options;
  loaded->LoadOptionsSize = sizeof options;

  EXPECT_EQ(platform_.Images().StartImage(handle, nullptr, nullptr), EFI_NOT_FOUND);
  // Read after the application is gone: the variable belongs to the platform's store and outlives
  // the image that wrote it. The loaded pointer is not used again from here on.
  const std::vector<uint8_t> seen = Variable(kLoadOptionsSeenVariable);
  ASSERT_EQ(seen.size(), sizeof options);
  EXPECT_EQ(0, std::memcmp(seen.data(), options, sizeof options));
  EXPECT_FALSE(platform_.Images().IsImage(handle)) << "an application is unloaded when it returns";
}

TEST_F(RealImageRunTest, BootManagerDriverRunsPlacedAndRelocatedAndStaysLoaded) {
  const std::vector<uint8_t> bytes = Read("BootManagerDxe.efi");
  ASSERT_FALSE(bytes.empty());
  // Parsed from the file's bytes to give the size and preferred base that the placed image is
  // compared with.
  PeHeaders headers;
  PeError error;
  ASSERT_TRUE(ParsePeHeaders(bytes.data(), bytes.size(), &headers, &error)) << error.reason;
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(Load(bytes, &handle), EFI_SUCCESS);
  const EFI_STATUS status = platform_.Images().StartImage(handle, nullptr, nullptr);
  ASSERT_EQ(status, EFI_SUCCESS);
  // Unlike an application, a driver that returns success stays loaded, and the lookup of its
  // loaded image protocol below depends on that.
  ASSERT_TRUE(platform_.Images().IsImage(handle));
  EFI_LOADED_IMAGE_PROTOCOL *loaded = Loaded(handle);
  EXPECT_EQ(loaded->ImageCodeType, EfiBootServicesCode);
  EXPECT_EQ(loaded->ImageDataType, EfiBootServicesData);
  EXPECT_EQ(loaded->ImageSize, headers.sizeOfImage);
  const auto *base = static_cast<const uint8_t *>(loaded->ImageBase);
  ASSERT_NE(base, nullptr);
  // Placement away from the preferred base means absolute addresses in the image had to be
  // relocated for the entry point to run properly.
  EXPECT_NE(reinterpret_cast<uint64_t>(base), headers.imageBase);
  // The header bytes are compared with the file's unchanged, ImageBase field included, so this
  // also expects the loader to leave the preferred base in the placed headers.
  EXPECT_EQ(0, std::memcmp(base, bytes.data(), headers.sizeOfHeaders)) << "ImageBase is the placed image";
  // The driver's entry published the firmware identity in the system table it was given.
  EXPECT_NE(std::u16string(platform_.SystemTable()->FirmwareVendor), Platform::kInitialFirmwareVendor);
}

// The image security driver from its real binary: its entry installs Security2, and LoadImage
// then calls the binary's FileAuthentication from the core, inside a guarded call and outside.
TEST_F(RealImageRunTest, ImageSecurityDriverAnswersLoadImage) {
  const std::vector<uint8_t> driver = Read("ImageSecurityDxe.efi");
  const std::vector<uint8_t> app = Read("test_apps/LoadOptionsApp.efi");
  ASSERT_FALSE(driver.empty());
  ASSERT_FALSE(app.empty());
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(Load(driver, &handle), EFI_SUCCESS);
  ASSERT_EQ(platform_.Images().StartImage(handle, nullptr, nullptr), EFI_SUCCESS);
  // The lookup comes after StartImage because the driver's entry is what installs the protocol.
  void *security2 = nullptr;
  ASSERT_EQ(platform_.Handles().LocateProtocol(&EFI_SECURITY2_ARCH_PROTOCOL_GUID, nullptr, &security2),
            EFI_SUCCESS);
  const auto *code = static_cast<const uint8_t *>(Loaded(handle)->ImageBase);
  const auto entry = reinterpret_cast<const uint8_t *>(
      static_cast<EFI_SECURITY2_ARCH_PROTOCOL *>(security2)->FileAuthentication);
  // A half-open range check: an address equal to base plus ImageSize is already outside the image.
  EXPECT_TRUE(entry >= code && entry < code + Loaded(handle)->ImageSize) << "the member is the binary's code";

  EFI_HANDLE appHandle = nullptr;
  EFI_STATUS guarded = EFI_SUCCESS;
  // The first load runs inside a guarded call, as if image code had asked for it; the second runs
  // straight from the test.
  RunImageCode([&] { guarded = Load(app, &appHandle); });
  EFI_HANDLE second = nullptr;
  const EFI_STATUS unguarded = Load(app, &second);
  // Only agreement is required, not a particular answer, so the driver's policy for this
  // application can change without breaking the test.
  EXPECT_EQ(guarded, unguarded);
}

// Every width of in and out in the imm8 and DX forms, rdmsr/wrmsr, cli/sti, the ECAM and trace
// hub windows and rdtsc, executed by a real image: each reaches the simulated processor, and
// what the image read is what the simulated devices answered.
TEST_F(RealImageRunTest, PrivilegedInstructionsReachTheSimulatedChipset) {
  const std::vector<uint8_t> bytes = Read("test_apps/MachineProbeApp.efi");
  ASSERT_FALSE(bytes.empty());
  CpuSim &cpu = platform_.Cpu();
  // The function at bus 0, device 0, function 0 that the configuration reads find. The vendor is
  // the low half of the first dword and the device the high half, so a 4-byte read gives
  // 0x9A148086 and a 2-byte read 0x8086.
  PciFunctionSpec host;
  host.vendor_id = 0x8086;
  host.device_id = 0x9A14;
  host.base_class = 0x06;
  platform_.Pci().AddFunction(platform_.Pci().AddRootBridge(0), 0, 0, host);
  // Offsets 0x10 to 0x17 get 0xC0 to 0xC7. Read as one little-endian qword the lowest offset is
  // the lowest byte, which gives 0xC7C6C5C4C3C2C1C0.
  for (uint64_t i = 0; i < 8; ++i) cpu.SetTraceHubByte(0x10 + i, static_cast<uint8_t>(0xC0 + i));
  // Two CMOS cells with different values, so the imm8 and DX forms of the read can be told apart:
  // index 0x0E must give 0x42 and index 0x0F must give 0x43.
  cpu.SetCmos(0, 0x0E, 0x42);
  cpu.SetCmos(0, 0x0F, 0x43);
  // Cleared after the setup so that the log compared below starts with the image's own accesses.
  cpu.ClearLog();
  // The counter is cumulative, so the check at the end is made against this starting value.
  const uint64_t disablesBefore = cpu.InterruptDisableCount();
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(Load(bytes, &handle), EFI_SUCCESS);
  ASSERT_EQ(platform_.Images().StartImage(handle, nullptr, nullptr), EFI_SUCCESS);

  const std::vector<uint8_t> stored = Variable(kMachineProbeVariable);
  // The size must match before the memcpy below, which copies the full array.
  ASSERT_EQ(stored.size(), sizeof(UINT64) * kProbeValueCount);
  UINT64 v[kProbeValueCount];
  std::memcpy(v, stored.data(), sizeof v);

  using K = AccessKind;
  struct Expected {
    AccessKind kind;
    uint64_t address;
    uint8_t width;
    int readInto;    // index into v for reads, -1 for writes
    uint64_t value;  // for writes
  };
  // The order is the order in which the application executes its instructions, and the comparison
  // goes by position, so a change to the probe's sequence needs the same change here. For reads
  // the last field is an unused 0. The write of 0x80000000 to port 0xCF8 sets the enable bit and
  // selects bus 0, device 0, function 0, register 0 for the read at 0xCFC. At 0xC000000B the ECAM
  // read hits offset 0x0B, the base class byte.
  std::vector<Expected> expected = {
      {K::PortWrite, 0x70, 1, -1, 0x0E},
      {K::PortRead, 0x71, 1, kProbeInImm8Byte, 0},
      {K::PortRead, 0x72, 2, kProbeInImm8Word, 0},
      {K::PortRead, 0x70, 4, kProbeInImm8Dword, 0},
      {K::PortWrite, 0x80, 2, -1, kProbePostCode},
      {K::PortWrite, 0x80, 4, -1, kProbePostCode},
      {K::PortWrite, 0x80, 1, -1, kProbePostCode},
      {K::PortWrite, 0x70, 1, -1, 0x0F},
      {K::PortRead, 0x71, 1, kProbeInDxByte, 0},
      {K::PortRead, 0x71, 2, kProbeInDxWord, 0},
      {K::PortWrite, 0x80, 2, -1, kProbePostCode},
      {K::PortWrite, 0xCF8, 4, -1, 0x80000000},
      {K::PortRead, 0xCFC, 4, kProbeInDxDword, 0},
      {K::MsrRead, 0x1B, 8, kProbeApicBaseMsr, 0},
      {K::MsrWrite, 0xCE, 8, -1, 0x0000000800081801ULL},
      {K::MsrRead, 0xCE, 8, kProbeWrittenMsr, 0},
      {K::MmioRead, 0xC0000000, 4, kProbeEcamVendorDevice, 0},
      {K::MmioRead, 0xC0000000, 2, kProbeEcamVendor16, 0},
      {K::MmioRead, 0xC000000B, 1, kProbeEcamClass8, 0},
  };
  // Each table row holds an offset, a width and a value. The table is shared with the application,
  // so a new row extends both sides together.
  for (const auto &w : kProbeTraceHubWrites)
    expected.push_back({K::MmioWrite, 0xFE100000 + w[0], static_cast<uint8_t>(w[1]), -1, w[2]});
  // These two reads follow the writes and still expect the bytes seeded at offset 0x10.
  expected.push_back({K::MmioRead, 0xFE100010, 1, kProbeTraceHubByte, 0});
  expected.push_back({K::MmioRead, 0xFE100010, 8, kProbeTraceHubQword, 0});

  std::vector<CpuAccess> log;
  // Everything is kept except reads of MSR 0x10; a write to that MSR would still be compared. The
  // time stamp counter has its own check below.
  for (const CpuAccess &a : cpu.AccessLog())
    if (a.kind != K::MsrRead || a.address != 0x10) log.push_back(a);  // TSC reads
  // Fatal, because the loop indexes the log by positions of the expected list.
  ASSERT_EQ(log.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("access " + std::to_string(i));
    EXPECT_EQ(log[i].kind, expected[i].kind);
    EXPECT_EQ(log[i].address, expected[i].address);
    EXPECT_EQ(log[i].width, expected[i].width);
    // For a read the logged answer is compared with what the image stored, which shows that the
    // value reached the right register at the right width. The fixed values further down then
    // check the answer itself.
    if (expected[i].readInto >= 0)
      EXPECT_EQ(log[i].value, v[expected[i].readInto]) << "the image read what the device answered";
    else
      EXPECT_EQ(log[i].value, expected[i].value);
  }
  EXPECT_EQ(v[kProbeInImm8Byte], 0x42u);
  EXPECT_EQ(v[kProbeInDxByte], 0x43u);
  // Reading back the value written just before shows that the simulated MSR kept it.
  EXPECT_EQ(v[kProbeWrittenMsr], 0x0000000800081801ULL);
  EXPECT_EQ(v[kProbeEcamVendorDevice], 0x9A148086u);
  EXPECT_EQ(v[kProbeEcamVendor16], 0x8086u);
  EXPECT_EQ(v[kProbeEcamClass8], 0x06u);
  EXPECT_EQ(v[kProbeTraceHubByte], 0xC0u);
  EXPECT_EQ(v[kProbeTraceHubQword], 0xC7C6C5C4C3C2C1C0ULL);
  EXPECT_EQ(v[kProbeInterruptsWereEnabled], 1u);
  // Exactly one cli is counted, and the line after shows that the sti that followed took effect.
  EXPECT_EQ(cpu.InterruptDisableCount(), disablesBefore + 1);
  EXPECT_TRUE(cpu.InterruptsEnabled());
  // Checked only where rdtsc is trapped, since otherwise the image's value does not come from the
  // virtual clock. The image read it earlier, so it cannot exceed the counter now.
  if (Traps().tscTrapped) EXPECT_LE(v[kProbeTsc], cpu.Tsc()) << "rdtsc reads the virtual clock's counter";
  ASSERT_EQ(cpu.TraceHubWrites().size(), std::size(kProbeTraceHubWrites));
  // Four writes to port 0x80 are in the expected list: words, a dword and a byte, with the word
  // form used twice, once by imm8 and once by DX.
  EXPECT_EQ(cpu.PostCodes().size(), 4u);
}

// Faults inside a running image end it with a report naming the image and the address;
// services that leave the image (Exit, a reset, a halt) go where they lead; the process goes on.
TEST_F(RealImageRunTest, FaultsEndTheImageAndTheNextImageRuns) {
  struct Case {
    FaultMode mode;
    const char *report;  // a piece of ImageFault's text; NULL when no fault is expected
  };
  // The wild read is reported by its instruction bytes because a non-canonical address raises a
  // general protection fault, which supplies no faulting address. The wild write goes to a
  // canonical, unmapped address and so gives a page fault with the address 0x10.
  const Case faults[] = {
      {kFaultWildWrite, "page fault at address 0x10"},
      {kFaultWildRead, "general protection fault (instruction 48 8B"},  // a non-canonical address
      {kFaultUndefined, "unknown instruction (0F 0B"},
      {kFaultBreakpoint, "breakpoint (CC"},
      {kFaultDivide, "arithmetic fault"},
      {kFaultReadOnlyWrite, "page fault at address"},
      {kFaultUnknownMsr, "MSR 0xDEAD"},
      {kFaultUndecodedMmio,
       "access to MMIO address 0xFE100000 by an instruction the simulator does not decode"},
  };
  for (const Case &c : faults) {
    SCOPED_TRACE(c.report);
    try {
      // The status is ignored: any return at all means the fault did not surface, and the next
      // line records that.
      RunFaultApp(c.mode);
      ADD_FAILURE() << "no fault";
    } catch (const ImageFault &fault) {
      EXPECT_NE(std::string(fault.what()).find(c.report), std::string::npos) << fault.what();
      EXPECT_NE(std::string(fault.what()).find("image PE image at 0x"), std::string::npos) << fault.what();
      // The offset counts from the image's base, so a small bound shows that it was not left as an
      // absolute address.
      EXPECT_LT(fault.Offset(), 0x10000u);
    }
  }
  // Exit produces a normal StartImage return with the status the image passed, whereas a reset and
  // a halt leave StartImage as exceptions of their own types.
  EXPECT_EQ(RunFaultApp(kFaultExit), EFI_ABORTED) << "Exit from a nested call of the image";
  EXPECT_THROW(RunFaultApp(kFaultReset), PlatformReset);
  EXPECT_THROW(RunFaultApp(kFaultHalt), CpuHalted);
  EXPECT_EQ(platform_.Cpu().HaltCount(), 1u);
  // Run last, on the same platform, to show that the faults, the reset and the halt above left it
  // able to run an image to its end.
  EXPECT_EQ(RunFaultApp(kFaultNone), EFI_SUCCESS);
}

// The HII package list of the resource section is on the image handle while the image runs and
// is gone with the image.
TEST_F(RealImageRunTest, HiiPackageListOfTheResourceSectionIsPublishedOnTheImageHandle) {
  const std::vector<uint8_t> bytes = Read("test_apps/HiiResourceApp.efi");
  ASSERT_FALSE(bytes.empty());
  PeLayout layout;
  PeError error;
  // The layout is worked out separately from LoadImage, so that the resource's RVA and size are
  // known before the image reports its own.
  ASSERT_TRUE(LayOutPeImage(bytes.data(), bytes.size(), &layout, &error)) << error.reason;
  uint32_t rva = 0, size = 0;
  ASSERT_TRUE(FindHiiResource(layout.memory.data(), layout.headers, &rva, &size));
  EXPECT_EQ(0, std::memcmp(layout.memory.data() + rva, &kTestHiiPackageListGuid, sizeof(EFI_GUID)));

  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(Load(bytes, &handle), EFI_SUCCESS);
  ASSERT_EQ(platform_.Images().StartImage(handle, nullptr, nullptr), EFI_SUCCESS);
  const std::vector<uint8_t> found = Variable(kHiiPackageListVariable);
  // The application stores two 64-bit numbers: the list's offset from the image base, then its
  // length.
  ASSERT_EQ(found.size(), 2 * sizeof(UINT64));
  UINT64 offsetAndLength[2];
  std::memcpy(offsetAndLength, found.data(), sizeof offsetAndLength);
  EXPECT_EQ(offsetAndLength[0], rva) << "the list inside the placed image";
  EXPECT_EQ(offsetAndLength[1], size);
  // The application has already returned and been unloaded by now, so a list still published would
  // point into a released image.
  EXPECT_TRUE(platform_.Handles().HandlesWith(EFI_HII_PACKAGE_LIST_PROTOCOL_GUID).empty())
      << "removed with the application";
}

// Right after LoadImage, before anything runs, the image is described as placed: the loaded
// image protocol has the placed base, SizeOfImage and the subsystem's memory types, the pages
// accounted are SizeOfImage's, and the resource section's package list is on the image handle.
TEST_F(RealImageRunTest, LoadedImageDescribesThePlacedImageRightAfterLoadImage) {
  struct Case {
    const char *file;
    EFI_MEMORY_TYPE code, data;
    bool hii;
  };
  const Case cases[] = {
      {"test_apps/HiiResourceApp.efi", EfiLoaderCode, EfiLoaderData, true},
      {"test_apps/LoadOptionsApp.efi", EfiLoaderCode, EfiLoaderData, false},
      {"ImageSecurityDxe.efi", EfiBootServicesCode, EfiBootServicesData, false},
  };
  // Counts the files that were found. A missing file skips only its own case; the whole test is
  // marked skipped when none could be read.
  int ran = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<uint8_t> bytes = test::ReadBinary(test::EfiOutPath(c.file));
    if (bytes.empty()) continue;
    ++ran;
    PeLayout layout;
    PeError error;
    ASSERT_TRUE(LayOutPeImage(bytes.data(), bytes.size(), &layout, &error)) << error.reason;
    uint32_t rva = 0, size = 0;
    ASSERT_EQ(FindHiiResource(layout.memory.data(), layout.headers, &rva, &size), c.hii);

    // Taken for the image's code type just before the load, so the difference afterwards belongs
    // to this image alone.
    const UINT64 pagesBefore = platform_.Memory().Usage(c.code).pages;
    EFI_HANDLE handle = nullptr;
    ASSERT_EQ(Load(bytes, &handle), EFI_SUCCESS);
    EFI_LOADED_IMAGE_PROTOCOL *loaded = Loaded(handle);
    const auto *base = static_cast<const uint8_t *>(loaded->ImageBase);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(loaded->ImageSize, layout.headers.sizeOfImage);
    EXPECT_NE(reinterpret_cast<uint64_t>(base), layout.headers.imageBase);
    EXPECT_EQ(0, std::memcmp(base, bytes.data(), layout.headers.sizeOfHeaders)) << "the placed headers";
    // Looks the base up among the images registered as code. A copy of the file in ordinary memory
    // would not be found there.
    const ImageCode *placed = FindImageCode(reinterpret_cast<uint64_t>(base));
    ASSERT_NE(placed, nullptr) << "ImageBase is the image the loader placed, not a copy of the file";
    EXPECT_EQ(placed->base, reinterpret_cast<uint64_t>(base));
    EXPECT_EQ(placed->size, layout.headers.sizeOfImage);
    EXPECT_EQ(loaded->ImageCodeType, c.code);
    EXPECT_EQ(loaded->ImageDataType, c.data);
    // The page count rounds up: a SizeOfImage of 0x5000 takes 5 pages and 0x5001 takes 6. The
    // whole image is counted under the code type.
    EXPECT_EQ(platform_.Memory().Usage(c.code).pages - pagesBefore,
              EFI_SIZE_TO_PAGES(layout.headers.sizeOfImage))
        << "accounted by SizeOfImage, not by the file's " << bytes.size() << " bytes";

    void *list = nullptr;
    const EFI_STATUS hii =
        platform_.Handles().HandleProtocol(handle, &EFI_HII_PACKAGE_LIST_PROTOCOL_GUID, &list);
    if (c.hii) {
      ASSERT_EQ(hii, EFI_SUCCESS) << "published by LoadImage, before StartImage";
      // Compared as pointers: the interface must be the list inside the placed image, not a copy
      // of it.
      EXPECT_EQ(list, base + rva);
      EXPECT_EQ(0, std::memcmp(list, &kTestHiiPackageListGuid, sizeof(EFI_GUID)));
    } else {
      EXPECT_EQ(hii, EFI_UNSUPPORTED);
    }

    // Nothing was started, so nothing unloads the image by itself. The two checks after it depend
    // on this call having released the pages and the package list.
    EXPECT_EQ(platform_.Images().UnloadImage(handle), EFI_SUCCESS);
    EXPECT_EQ(platform_.Memory().Usage(c.code).pages, pagesBefore);
    EXPECT_TRUE(platform_.Handles().HandlesWith(EFI_HII_PACKAGE_LIST_PROTOCOL_GUID).empty());
  }
  if (ran == 0) GTEST_SKIP() << "no .efi files in " << test::EfiOutPath("") << " (make build-efi)";
}

// An image read through a device path from a simulated disk: its fault report names the file.
TEST_F(RealImageRunTest, ImageFromADevicePathIsNamedByItsFileInReports) {
  const std::vector<uint8_t> bytes = Read("test_apps/FaultApp.efi");
  ASSERT_FALSE(bytes.empty());
  const UINT8 signature[16] = {1, 2, 3};
  // The same path serves as the key for AddFile and as the source for LoadImage, so both must
  // describe the same nodes.
  const DevicePathBytes path = DevicePathBuilder()
                                   .PciRoot(0)
                                   .Pci(0x17, 0)
                                   .Sata(0, 0xFFFF, 0)
                                   .HardDrive(1, 2048, 204800, signature)
                                   .FilePath(u"\\EFI\\Test\\FaultApp.efi")
                                   .Build();
  platform_.AddFile(path, bytes);
  EFI_HANDLE handle = nullptr;
  // With a null buffer and size 0 the image can come only from the device path, which is also what
  // gives it a name.
  ASSERT_EQ(platform_.Images().LoadImage(
                FALSE, platform_.CoreImageHandle(),
                reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<UINT8 *>(path.data())), nullptr, 0,
                &handle),
            EFI_SUCCESS);
  UINT32 mode = kFaultWildWrite;
  Loaded(handle)->LoadOptions = &mode;
  Loaded(handle)->LoadOptionsSize = sizeof mode;
  try {
    platform_.Images().StartImage(handle, nullptr, nullptr);
    ADD_FAILURE() << "no fault";
  } catch (const ImageFault &fault) {
    // The name is the last component of the path, without its directories.
    EXPECT_EQ(fault.Image(), "FaultApp.efi");
    EXPECT_NE(std::string(fault.what()).find("FaultApp.efi+0x"), std::string::npos) << fault.what();
  }
}

// FaultApp's callback modes hand an event and a driver binding of its own to this host
// protocol; the host makes the core call them (SignalEvent, ConnectController) and keeps what
// came back.
enum class CoreCall { kSignalEvent, kConnectController };
// The protocol has to stay the first member: the image passes its address back as This, and
// FaultAppHostCall casts that to the whole structure.
struct FaultAppHost {
  FaultAppHostProtocol protocol;
  CoreCall call = CoreCall::kSignalEvent;
  EFI_HANDLE controller = nullptr;
  // Holds the exception that ended the core's call until the test rethrows it; null means the call
  // returned normally.
  std::exception_ptr caught;
  EFI_STATUS status = EFI_SUCCESS;
  EFI_TPL tplAfter = 0;
};

// Called by the image while it runs, and calls back into the core on its behalf. Whatever is
// thrown stops here and is kept, so the image gets an ordinary return and can finish. The
// EFI_ABORTED it receives is what the test later expects from StartImage.
EFI_STATUS EFIAPI FaultAppHostCall(FaultAppHostProtocol *This, EFI_EVENT event, EFI_HANDLE) {
  auto *host = reinterpret_cast<FaultAppHost *>(This);
  EFI_BOOT_SERVICES *bs = Platform::Current().BootServices();
  try {
    host->status = host->call == CoreCall::kSignalEvent
                       ? bs->SignalEvent(event)
                       : bs->ConnectController(host->controller, nullptr, nullptr, FALSE);
  } catch (...) {
    host->caught = std::current_exception();
  }
  // Recorded after the catch, so it shows the task priority level left behind by an unwound call
  // as well as by a normal one.
  host->tplAfter = Platform::Current().Events().CurrentTpl();
  return EFI_ABORTED;
}

int g_hostNotifications = 0;
void EFIAPI CountingNotify(EFI_EVENT, void *) {
  ++g_hostNotifications;
}

// Image code the core calls on its own (a notification function run by SignalEvent, a
// driver-binding Supported run by ConnectController) that faults or resets: the call ends with
// the fault naming the image, or the reset, unwound through the core to the host that asked,
// at the level it asked from; the image returns and the platform stays usable.
TEST_F(RealImageRunTest, ImageCodeTheCoreCallsEndsCleanlyWhenItFaultsOrResets) {
  // Read directly rather than through the fixture's helper, which would record a failure; here a
  // missing file skips the test.
  const std::vector<uint8_t> bytes = test::ReadBinary(test::EfiOutPath("test_apps/FaultApp.efi"));
  if (bytes.empty()) GTEST_SKIP() << "no FaultApp.efi (make build-efi)";
  const DevicePathBytes path =
      DevicePathBuilder().PciRoot(0).Pci(0x17, 0).FilePath(u"\\FaultApp.efi").Build();
  platform_.AddFile(path, bytes);
  EFI_HANDLE controller = nullptr;
  // The controller only needs some protocol installed to exist as a handle, so a dummy byte serves
  // as its interface. Installing on a null handle creates a new one.
  static UINT8 controllerInterface = 0;
  ASSERT_EQ(platform_.Handles().InstallProtocolInterface(&controller, &kTestAppVariableGuid,
                                                         EFI_NATIVE_INTERFACE, &controllerInterface),
            EFI_SUCCESS);
  FaultAppHost host;
  host.protocol.Call = FaultAppHostCall;
  host.controller = controller;
  EFI_HANDLE hostHandle = nullptr;
  ASSERT_EQ(platform_.Handles().InstallProtocolInterface(&hostHandle, &kFaultAppHostProtocolGuid,
                                                         EFI_NATIVE_INTERFACE, &host.protocol),
            EFI_SUCCESS);

  struct Case {
    FaultMode mode;
    CoreCall call;
    bool reset;  // else a page fault at 0x10
  };
  const Case cases[] = {
      {kFaultInCallbacks, CoreCall::kSignalEvent, false},
      {kFaultInCallbacks, CoreCall::kConnectController, false},
      {kResetInCallbacks, CoreCall::kSignalEvent, true},
      {kResetInCallbacks, CoreCall::kConnectController, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.call == CoreCall::kSignalEvent ? "SignalEvent" : "ConnectController") +
                 (c.reset ? ", reset" : ", fault"));
    host.call = c.call;
    // One host serves all four cases, so its results are cleared first. An exception left from the
    // previous case would otherwise pass for this one's.
    host.caught = nullptr;
    host.tplAfter = 0;
    const size_t eventsBefore = platform_.Events().OpenEventCount();
    const size_t misuseBefore = platform_.Misuse().Lines().size();
    EFI_HANDLE handle = nullptr;
    // Loaded again for each case, since the application is unloaded when it returns, and through
    // the path so that the fault carries the file's name.
    ASSERT_EQ(platform_.Images().LoadImage(FALSE, platform_.CoreImageHandle(),
                                           const_cast<EFI_DEVICE_PATH_PROTOCOL *>(AsDevicePath(path)),
                                           nullptr, 0, &handle),
              EFI_SUCCESS);
    UINT32 mode = c.mode;
    Loaded(handle)->LoadOptions = &mode;
    Loaded(handle)->LoadOptionsSize = sizeof mode;
    EXPECT_EQ(platform_.Images().StartImage(handle, nullptr, nullptr), EFI_ABORTED)
        << "the image went on after the core's call ended";
    // Fatal, because rethrowing a null exception_ptr is undefined.
    ASSERT_TRUE(host.caught != nullptr) << "the call came back without the fault";
    try {
      std::rethrow_exception(host.caught);
    } catch (const ImageFault &fault) {
      EXPECT_FALSE(c.reset) << fault.what();
      EXPECT_EQ(fault.Image(), "FaultApp.efi");
      EXPECT_NE(std::string(fault.what()).find("page fault at address 0x10"), std::string::npos)
          << fault.what();
      // A loose bound: a placed image can be larger than its file, so the offset is compared with
      // four times the file's size.
      EXPECT_LT(fault.Offset(), bytes.size() * 4);
    } catch (const PlatformReset &) {
      EXPECT_TRUE(c.reset);
    } catch (...) {
      ADD_FAILURE() << "another exception";
    }
    // A notification runs at its event's raised level, so unwinding out of it has to restore the
    // level as a normal return would.
    EXPECT_EQ(host.tplAfter, TPL_APPLICATION) << "the signaller's level is back";
    EXPECT_FALSE(platform_.Images().IsImage(handle));
    // The image ended without a chance to tidy up after its callback, yet its event, its driver
    // binding and its handle must all be gone.
    EXPECT_EQ(platform_.Events().OpenEventCount(), eventsBefore);
    EXPECT_TRUE(platform_.Handles().HandlesWith(EFI_DRIVER_BINDING_PROTOCOL_GUID).empty());
    EXPECT_EQ(platform_.Misuse().Lines().size(), misuseBefore);
    EXPECT_FALSE(InsideImage()) << "no guarded call left open";
  }

  // Still usable: notifications run, controllers connect, images start.
  EFI_EVENT event = nullptr;
  // Reset here because the counter is a global and keeps its value between runs in one process.
  g_hostNotifications = 0;
  ASSERT_EQ(platform_.Events().CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountingNotify, nullptr, nullptr,
                                           &event),
            EFI_SUCCESS);
  EXPECT_EQ(platform_.Events().SignalEvent(event), EFI_SUCCESS);
  // TPL_CALLBACK is above the current application level, so the notification has already run when
  // SignalEvent returns.
  EXPECT_EQ(g_hostNotifications, 1);
  EXPECT_EQ(platform_.Events().CloseEvent(event), EFI_SUCCESS);
  // Not found is the healthy answer: no driver binding is left to take the controller, including
  // the one FaultApp had installed.
  EXPECT_EQ(platform_.Connector().Connect(controller, nullptr, nullptr, TRUE), EFI_NOT_FOUND);
  EXPECT_EQ(RunFaultApp(kFaultNone), EFI_SUCCESS);
}

// The loader's refusals come back from LoadImage with their status and leave no handle.
TEST_F(RealImageRunTest, RefusedImageLeavesNoHandle) {
  std::vector<uint8_t> bytes = Read("test_apps/LoadOptionsApp.efi");
  // Makes sure that the resize below really shortens the file instead of padding it with zeros.
  ASSERT_GT(bytes.size(), 0x200u);
  bytes.resize(0x180);  // inside the section table
  const size_t handlesBefore = platform_.Handles().LiveHandleCount();
  // Starts as a non-null value, so the null check below shows that LoadImage cleared it rather
  // than left it alone.
  EFI_HANDLE handle = reinterpret_cast<EFI_HANDLE>(1);
  EXPECT_EQ(Load(bytes, &handle), EFI_LOAD_ERROR);
  EXPECT_EQ(handle, nullptr);
  EXPECT_NE(LastPeRefusal().find("cut"), std::string::npos) << LastPeRefusal();
  EXPECT_EQ(platform_.Handles().LiveHandleCount(), handlesBefore);
}

// Debian's signed loaders go through LoadImage (loaded, not started) and UnloadImage.
TEST_F(RealImageRunTest, DebianLoadersLoadAndUnload) {
  for (const auto &binary : test::kDebianBinaries) {
    SCOPED_TRACE(binary.package);
    const std::vector<uint8_t> bytes = test::ReadBinary(binary.path);
    // Ends the whole test, not just this binary's turn, so a missing file is a failure here and
    // not a skip.
    ASSERT_FALSE(bytes.empty());
    EFI_HANDLE handle = nullptr;
    ASSERT_EQ(Load(bytes, &handle), EFI_SUCCESS) << LastPeRefusal();
    EXPECT_EQ(Loaded(handle)->ImageCodeType, EfiLoaderCode);
    EXPECT_EQ(platform_.Images().UnloadImage(handle), EFI_SUCCESS);
    EXPECT_FALSE(platform_.Images().IsImage(handle));
  }
}

// Security2 FileAuthentication sees the file's bytes; a refusal other than a security violation
// means the image is not loaded.
struct RecordingSecurity2 {
  // The callback ignores its This argument and reaches the record through g_security2, which must
  // therefore be set before an image is loaded with this protocol installed.
  EFI_SECURITY2_ARCH_PROTOCOL protocol;
  EFI_STATUS answer = EFI_SUCCESS;
  std::vector<uint8_t> seen;
};
RecordingSecurity2 *g_security2 = nullptr;

EFI_STATUS EFIAPI RecordFileAuthentication(const EFI_SECURITY2_ARCH_PROTOCOL *,
                                           const EFI_DEVICE_PATH_PROTOCOL *, void *buffer, UINTN size,
                                           BOOLEAN) {
  // Copies the bytes during the call, so the later comparison does not depend on how long the
  // loader keeps its buffer.
  g_security2->seen.assign(static_cast<uint8_t *>(buffer), static_cast<uint8_t *>(buffer) + size);
  return g_security2->answer;
}

TEST_F(RealImageRunTest, Security2SeesTheFileAndItsRefusalKeepsTheImageOut) {
  const std::vector<uint8_t> bytes = Read("test_apps/LoadOptionsApp.efi");
  ASSERT_FALSE(bytes.empty());
  RecordingSecurity2 security;
  security.protocol.FileAuthentication = RecordFileAuthentication;
  g_security2 = &security;
  EFI_HANDLE securityHandle = nullptr;
  ASSERT_EQ(platform_.Handles().InstallProtocolInterface(&securityHandle, &EFI_SECURITY2_ARCH_PROTOCOL_GUID,
                                                         EFI_NATIVE_INTERFACE, &security.protocol),
            EFI_SUCCESS);

  security.answer = EFI_ACCESS_DENIED;
  EFI_HANDLE handle = nullptr;
  EXPECT_EQ(Load(bytes, &handle), EFI_ACCESS_DENIED);
  EXPECT_EQ(handle, nullptr);
  // The protocol was given the raw file, not the placed image, whose layout would differ.
  EXPECT_EQ(security.seen, bytes);

  security.answer = EFI_SECURITY_VIOLATION;  // loaded, deferred: StartImage refuses it
  EXPECT_EQ(Load(bytes, &handle), EFI_SECURITY_VIOLATION);
  // The violation status still comes with a handle, unlike the access denial above. As StartImage
  // refuses to run the image, the test has to unload it explicitly.
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(platform_.Images().StartImage(handle, nullptr, nullptr), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(platform_.Images().UnloadImage(handle), EFI_SUCCESS);
  g_security2 = nullptr;
}

}  // namespace
}  // namespace sim
