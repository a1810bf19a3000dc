// Step 11 on a simulated machine: xHCI controllers with registers in their memory BARs, EHCI
// controllers, the platform's USB stack with its data, and the PCD settings.
#include <memory>
#include <string>
#include <vector>

#include "boot_manager/platform/usb/hc_inventory.h"
#include "boot_manager/platform/usb/usb_prep_state.h"
#include "firmware_support/uefi/protocols/usb_support.h"
#include "platform_sim/devices/pi_pcd.h"
#include "platform_sim/devices/usb_stack.h"
#include "platform_sim/devices/xhci_controller.h"
#include "tests/boot_manager/step_fixture.h"

namespace {

constexpr UINT64 kPage = 4096;
constexpr UINT32 kSharedXhci = 0x00800000;

// Fields of the packed records, read by value (a reference to one may be misaligned).
template <typename T>
T Copy(T value) {
  return value;
}

// The addresses in the records and in the memory block can be dereferenced directly in the test
// process, so the tests read the prepared tables through this cast.
template <typename T>
T *At(UINT64 address) {
  return reinterpret_cast<T *>(static_cast<uintptr_t>(address));
}

// Derived fixtures work around UsbPrepTest::BuildMachine in two phases. Specs and counts must be
// changed before the call, because the controllers are built from them. Settings of stack and pcd
// must be changed after it, because those objects are created there and the base assigns its own
// values to the fields.
class UsbPrepTest : public BootStepTest {
 protected:
  void BuildMachine() override {
    root = &platform.Pci().AddRootBridge(0);
    // Eight functions share a device number, starting at device 1, so index 50 lands on device 7,
    // function 2. Each controller gets its own BAR window and a device ID counting up from 0xA0ED.
    for (size_t i = 0; i < xhciSpecs.size(); ++i) {
      sim::XhciControllerSpec spec = xhciSpecs[i];
      spec.bar_address = 0xA0000000 + i * sim::kXhciBarSize;
      spec.device_id = static_cast<UINT16>(0xA0ED + i);
      xhci.push_back(std::make_unique<sim::XhciController>(platform, *root, static_cast<UINT8>(1 + i / 8),
                                                           static_cast<UINT8>(i % 8), spec));
    }
    // The bridge has class 06h, subclass 04h, a PCI-to-PCI bridge. The controller hangs off the
    // port instead of the root, which is what BridgedXhciTest needs to tell the two placements
    // apart.
    if (withBridgedXhci) {
      sim::PciFunctionSpec bridgeSpec;
      bridgeSpec.base_class = 0x06;
      bridgeSpec.sub_class = 0x04;
      sim::PciFunction &port = platform.Pci().AddBridge(*root, 0x1C, 0, 5, bridgeSpec);
      sim::XhciControllerSpec spec;
      spec.bar_address = 0xA8000000;
      spec.device_id = 0x1242;
      bridged = std::make_unique<sim::XhciController>(platform, port, 0, 0, spec);
    }
    for (size_t i = 0; i < ehciCount; ++i)
      ehci.push_back(&platform.Pci().AddFunction(*root, 0x1D, static_cast<UINT8>(i),
                                                 sim::EhciFunctionSpec(static_cast<UINT16>(0xA0A6 + i))));
    ASSERT_EQ(platform.Pci().Publish(), EFI_SUCCESS);

    stack = std::make_unique<sim::UsbStack>(platform);
    UsbGlobalData &g = stack->Global();
    // These values open every gate of the final request, and FinalRequestTest then closes them one
    // at a time. Flags is assigned, not ORed, so a fixture that wants more flags has to add them
    // after this point.
    g.HcOptions = kUsbHcOptionXhci | kUsbHcOptionEhci;
    g.Flags = kUsbFlagEhciHandled;
    g.ControllerMemoryMode = 1;
    g.RequestEnabled = 1;
    g.RequestValue = 0x5A;
    stack->Table().StackReady0 = 1;
    stack->Table().StackReady1 = 1;
    stack->Table().Reserved018[7] = 0xEE;  // byte 31, just past the request block: must stay
    ASSERT_EQ(stack->InstallSupport(), EFI_SUCCESS);
    ASSERT_EQ(stack->InstallRequestService(), EFI_SUCCESS);
    pcd = std::make_unique<sim::PiPcdDatabase>(platform);
    ASSERT_EQ(pcd->Install(), EFI_SUCCESS);
  }

  // Needs pcd, so it can be called only once UsbPrepTest::BuildMachine has run.
  void SetReservedPages(UINT32 pages) { pcd->Set32(UsbPcdTokenSpaceGuid, kPcdTokenReservedUsbPages, pages); }

  // A null result means that the controller was counted but left out. An index past the list makes
  // at() throw, so a short list cannot be mistaken for a null record.
  const UsbXhciRecord *Record(size_t i) { return stack->XhciRecords().at(i); }

  std::vector<sim::XhciControllerSpec> xhciSpecs = {sim::XhciControllerSpec{}};
  size_t ehciCount = 0;
  bool withBridgedXhci = false;
  // root and ehci only point at objects handed out by platform.Pci(), and the fixture does not
  // free them. The unique_ptr members are owned here and destroyed in reverse order of
  // declaration: pcd and stack go before the controllers.
  sim::PciRootBridge *root = nullptr;
  std::vector<std::unique_ptr<sim::XhciController>> xhci;
  std::unique_ptr<sim::XhciController> bridged;
  std::vector<sim::PciFunction *> ehci;
  std::unique_ptr<sim::UsbStack> stack;
  std::unique_ptr<sim::PiPcdDatabase> pcd;
};

TEST_F(UsbPrepTest, FillsTheRecordOfAnXhciControllerAndItsMemoryBlock) {
  RunStep(11);
  ASSERT_EQ(Copy(stack->Table().XhciCount), 1u);
  const UINT8 *area = stack->Table().XhciArea;
  const UsbXhciRecord *r = Record(0);
  ASSERT_NE(r, nullptr);
  // The first record does not start at the area's first byte: 8 bytes come before it.
  EXPECT_EQ(reinterpret_cast<const UINT8 *>(r), area + 8);
  EXPECT_EQ(Copy(r->Handle), xhci[0]->Function().Handle());
  EXPECT_EQ(Copy(r->CapLength), 0x80);
  EXPECT_EQ(Copy(r->HciVersion), 0x0110);
  EXPECT_EQ(Copy(r->HcsParams1), xhci[0]->Register(0x04));
  EXPECT_EQ(Copy(r->HcsParams2), xhci[0]->Register(0x08));
  EXPECT_EQ(Copy(r->HccParams1), xhci[0]->Register(0x10));
  EXPECT_EQ(Copy(r->DbOff), 0x3000u);
  EXPECT_EQ(Copy(r->RtsOff), 0x2000u);
  // The operational registers start CapLength bytes into the BAR: 0xA0000000 + 0x80 = 0xA0000080.
  EXPECT_EQ(Copy(r->OperationalBase), 0xA0000000u + 0x80);
  EXPECT_EQ(Copy(r->PageSize), 1u);
  EXPECT_EQ(Copy(r->SerialBusRelease), 0x30);
  EXPECT_EQ(Copy(r->ContextSize), 32);
  EXPECT_EQ(Copy(r->VendorId), 0x8086);
  EXPECT_EQ(Copy(r->DeviceId), 0xA0ED);
  EXPECT_EQ(Copy(r->LegacySupportOffset), 0x8000u);
  // The top byte of a protocol capability's first dword is the major revision, here 2. The second
  // dword is the name "USB " in little-endian order: 55h 'U', 53h 'S', 42h 'B', 20h ' '.
  EXPECT_EQ(Copy(r->Usb2Protocol[0]) >> 24, 2u);
  EXPECT_EQ(Copy(r->Usb2Protocol[1]), 0x20425355u);
  EXPECT_EQ(Copy(r->Usb30Protocol[0]), 0u);  // the model has a 3.1 capability only
  ASSERT_EQ(Copy(r->Usb3xProtocolCount), 1);
  // The 3.x protocol entries are stored outside the record, at 544 bytes per controller from the
  // start of the area, and the record only points to them.
  EXPECT_EQ(Copy(r->Usb3xProtocolArea), area + 1 * 544);
  EXPECT_EQ(reinterpret_cast<const UINT32 *>(Copy(r->Usb3xProtocolArea))[0] >> 16, 0x0310u);
  EXPECT_EQ(Copy(r->DebugCapabilityOffset), 0u);
  EXPECT_EQ(Copy(r->SavedAttributes), 0u);
  // The mask is compared with itself, so all four of its bits must be on. Other attribute bits are
  // not judged.
  EXPECT_EQ(xhci[0]->Function().Attributes() & 0x8700, 0x8700u);

  // 32 slots, 32-byte contexts, 2 scratchpads of 4 KiB: 282 pages.
  ASSERT_EQ(Copy(r->Pages), 282u);
  const UINT64 host = Copy(r->BlockHostAddress);
  ASSERT_NE(host, 0u);
  EXPECT_EQ(host % kPage, 0u);
  EXPECT_EQ(Copy(r->BlockDeviceAddress), host);
  // The last three pages are the scratchpad part: the pointer array in page 279 and the two
  // buffers in pages 280 and 281, which makes 282 in all.
  const UINT64 array = host + 279 * kPage;
  EXPECT_EQ(Copy(r->ScratchpadArray), array);
  // The block begins with the device context base address array. Its entry 0 holds the address of
  // the scratchpad array, whose entries in turn point to the buffers.
  EXPECT_EQ(At<UINT64>(host)[0], array);
  EXPECT_EQ(At<UINT64>(array)[0], host + 280 * kPage);
  EXPECT_EQ(At<UINT64>(array)[1], host + 281 * kPage);
  EXPECT_EQ(Copy(r->CommonArea), host + 0x940);
  EXPECT_EQ(Copy(r->SlotArea), host + 0x6400);
  EXPECT_EQ(Copy(r->TransferRingArea), host + 0x6400 + 32 * 1024);
  // The offset is 25600 + 32768 + 1048576 = 1106944 bytes, or 270.25 pages, so the contexts have
  // the space up to the scratchpad array in page 279.
  EXPECT_EQ(Copy(r->ContextArea), host + 0x6400 + 32 * 1024 + 32 * 32768);

  auto *published = static_cast<XhciMemoryBlockProtocol *>(nullptr);
  ASSERT_EQ(bs->HandleProtocol(xhci[0]->Function().Handle(), &XhciMemoryBlockProtocolGuid,
                               reinterpret_cast<void **>(&published)),
            EFI_SUCCESS);
  EXPECT_EQ(published->HostAddress, host);
  EXPECT_EQ(published->Pages, 282u);
}

TEST_F(UsbPrepTest, ReleasesTheLegacyHandoffAndSendsTheFinalRequest) {
  RunStep(11);
  EXPECT_FALSE(xhci[0]->BiosOwned());
  const std::vector<sim::XhciLegacyWrite> &writes = xhci[0]->LegacyWrites();
  // Exactly two writes are allowed, and their order counts: ownership is released at 0x8000 first,
  // then the SMI enables are cleared at 0x8004.
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].offset, 0x8000u);
  EXPECT_EQ(writes[0].value & 0x01010000, 0u);  // both semaphores written clear
  // The low half holds the capability ID and the next pointer, which the release has to write back
  // as read.
  EXPECT_EQ(writes[0].value & 0xFFFF, xhci[0]->Register(0x8000) & 0xFFFF);
  EXPECT_EQ(writes[1].offset, 0x8004u);
  // With bits 0 and 13 removed the expected value is 0xE0000000.
  EXPECT_EQ(writes[1].value, 0xE0002001u & ~0x2001u);  // SMI enables off, the rest as read

  ASSERT_EQ(stack->Requests().size(), 1u);
  const sim::UsbStack::Request &request = stack->Requests()[0];
  EXPECT_EQ(request.value, 0x5A);
  EXPECT_EQ(request.one, 1);
  // The block starts zeroed, so the comparison also proves that the step leaves every byte other
  // than 0 and 3 at zero.
  std::array<UINT8, kUsbRequestBlockSize> block{};
  block[0] = 0x36;
  block[3] = 2;
  EXPECT_EQ(request.block, block);
  // The marker byte set in BuildMachine is still there, so the step did not write beyond the
  // request block.
  EXPECT_EQ(Copy(stack->Table().Reserved018[7]), 0xEE);
}

struct HandoffCase {
  const char *name;
  UINT64 delayUs;
  bool never;
  UINT64 minWaitUs, maxWaitUs;  // virtual time the step spent waiting
  bool biosOwnedAfter;
};

class LegacyHandoffTimingTest : public UsbPrepTest, public ::testing::WithParamInterface<HandoffCase> {
 protected:
  // The hand-off behaviour is part of the spec, so it has to be set before the base builds the
  // controller from it.
  void BuildMachine() override {
    xhciSpecs[0].handoff_delay_us = GetParam().delayUs;
    xhciSpecs[0].handoff_never = GetParam().never;
    UsbPrepTest::BuildMachine();
  }
};

TEST_P(LegacyHandoffTimingTest, WaitsForTheHandlerToLetGoButNotForever) {
  const HandoffCase &c = GetParam();
  // The machine is already built here, so the difference covers the step alone. The clock is
  // virtual.
  const UINT64 before = platform.Clock().Microseconds();
  RunStep(11);
  const UINT64 waited = platform.Clock().Microseconds() - before;
  EXPECT_GE(waited, c.minWaitUs);
  EXPECT_LE(waited, c.maxWaitUs);
  // Only the "never" case still shows the firmware as owner: the step gives up after the limit and
  // goes on without the release.
  EXPECT_EQ(xhci[0]->BiosOwned(), c.biosOwnedAfter);
  // Whatever the handler did, the SMI enables are off and the controller is prepared.
  EXPECT_EQ(xhci[0]->Register(0x8004) & 0x2001, 0u);
  ASSERT_NE(Record(0), nullptr);
  EXPECT_EQ(Copy(Record(0)->Pages), 282u);
}

// GoogleTest finds this overload by argument lookup and prints the case name in failures instead
// of the raw bytes of the struct.
void PrintTo(const HandoffCase &c, std::ostream *os) {
  *os << c.name;
}

// The cases approach the one second limit from both sides. A release after 999 ms must still be
// waited for, while a handler that never lets go must cost at least 1000000 us. The upper bounds
// leave up to 2 ms of slack over the delay.
INSTANTIATE_TEST_SUITE_P(Cases, LegacyHandoffTimingTest,
                         ::testing::Values(HandoffCase{"at once", 0, false, 0, 500, false},
                                           HandoffCase{"after 5 ms", 5000, false, 5000, 7000, false},
                                           HandoffCase{"after 999 ms", 999000, false, 999000, 1001000, false},
                                           HandoffCase{"never", 0, true, 1000000, 1002000, true}),
                         [](const auto &info) {
                           // GoogleTest accepts only letters, digits and underscores in parameter
                           // names, so "after 5 ms" becomes "after_5_ms".
                           std::string name = info.param.name;
                           for (char &ch : name)
                             if (ch == ' ') ch = '_';
                           return name;
                         });

struct SharedCase {
  const char *name;
  UINT32 reservedPages;
  std::vector<UINT64> pages;  // per controller after the step; 0: no block
};

void PrintTo(const SharedCase &c, std::ostream *os) {
  *os << c.name;
}

class SharedAllocationTest : public UsbPrepTest, public ::testing::WithParamInterface<SharedCase> {
 protected:
  void BuildMachine() override {
    xhciSpecs.assign(2, sim::XhciControllerSpec{});
    UsbPrepTest::BuildMachine();
    // ORed in after the base has assigned Flags; set earlier, the bit would be overwritten.
    stack->Global().Flags |= kSharedXhci;
    SetReservedPages(GetParam().reservedPages);
  }
};

TEST_P(SharedAllocationTest, CarvesTheBlocksFromOneAllocationWhileTheReservedPagesLast) {
  const SharedCase &c = GetParam();
  RunStep(11);
  ASSERT_EQ(stack->XhciRecords().size(), 2u);
  // Zero means that no block has been seen yet. After the first block it holds the address just
  // past that block, where the next one has to start if both came from one allocation.
  UINT64 expectedHost = 0;
  for (size_t i = 0; i < 2; ++i) {
    const UsbXhciRecord *r = Record(i);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Copy(r->Pages), c.pages[i]) << i;
    // A controller without a block still has its record, with the page count and the address both
    // zero.
    if (c.pages[i] == 0) {
      EXPECT_EQ(Copy(r->BlockHostAddress), 0u) << i;
      continue;
    }
    if (expectedHost != 0) EXPECT_EQ(Copy(r->BlockHostAddress), expectedHost) << i;
    expectedHost = Copy(r->BlockHostAddress) + Copy(r->Pages) * kPage;
    EXPECT_EQ(At<UINT64>(Copy(r->BlockHostAddress))[0], Copy(r->ScratchpadArray)) << i;
  }
}

// A block is carved only if more pages are left than it needs. 400 gives the first controller 282
// and leaves 118, too few for the second. 282 is not more than 282, so neither gets a block. A
// reserve of 0 sets no such limit, and both are served.
INSTANTIATE_TEST_SUITE_P(Cases, SharedAllocationTest,
                         ::testing::Values(SharedCase{"no reserve", 0, {282, 282}},
                                           SharedCase{"room for both", 565, {282, 282}},
                                           // After the first, 283 - 282 = 1 page is left.
                                           SharedCase{"room for one", 283 + 282, {282, 282}},
                                           SharedCase{"second does not fit", 400, {282, 0}},
                                           SharedCase{"exactly one controller's need", 282, {0, 0}}),
                         [](const auto &info) {
                           // One of these names has an apostrophe, which has to be replaced along
                           // with the spaces.
                           std::string name = info.param.name;
                           for (char &ch : name)
                             if (ch == ' ' || ch == '\'') ch = '_';
                           return name;
                         });

class BridgedXhciTest : public UsbPrepTest, public ::testing::WithParamInterface<bool> {
 protected:
  void BuildMachine() override {
    withBridgedXhci = true;
    UsbPrepTest::BuildMachine();
    // Added after the base has assigned HcOptions, so the xHCI and EHCI options stay on in both
    // runs.
    if (GetParam()) stack->Global().HcOptions |= kUsbHcOptionBehindBridges;
  }
};

TEST_P(BridgedXhciTest, TakesAControllerBehindARootPortOnlyWhenAsked) {
  RunStep(11);
  std::vector<EFI_HANDLE> handles;
  // A missing record becomes a null handle, so it shows up as a mismatch in the comparison instead
  // of a crash. The comparison also fixes the order: the root bus controller comes before the
  // bridged one.
  for (const UsbXhciRecord *r : stack->XhciRecords()) handles.push_back(r ? r->Handle : nullptr);
  std::vector<EFI_HANDLE> want = {xhci[0]->Function().Handle()};
  if (GetParam()) want.push_back(bridged->Function().Handle());
  EXPECT_EQ(handles, want);
}

INSTANTIATE_TEST_SUITE_P(Cases, BridgedXhciTest, ::testing::Bool());

class ManyXhciTest : public UsbPrepTest {
 protected:
  void BuildMachine() override {
    sim::XhciControllerSpec small;
    small.max_slots = 1;
    small.scratchpads = 0;
    xhciSpecs.assign(51, small);
    UsbPrepTest::BuildMachine();
    // 51 * 15 + 1 = 766 is one page more than 51 blocks of 15 pages take. The spare page follows
    // the rule seen in SharedAllocationTest, where a reserve of exactly the needed size serves
    // nobody.
    SetReservedPages(51 * 15 + 1);
  }
};

// 21 or more controllers outgrow a 16 KiB area; 51 outgrow the handle arrays.
TEST_F(ManyXhciTest, TakesFiftyControllersIntoAnAreaLargeEnoughForTheirRecords) {
  RunStep(11);
  // The 51st controller is dropped and the first 50 are kept in order, each with its full block.
  ASSERT_EQ(Copy(stack->Table().XhciCount), 50u);
  const std::vector<const UsbXhciRecord *> records = stack->XhciRecords();
  for (size_t i = 0; i < 50; ++i) {
    ASSERT_NE(records[i], nullptr) << i;
    EXPECT_EQ(Copy(records[i]->Handle), xhci[i]->Function().Handle()) << i;
    EXPECT_EQ(Copy(records[i]->Pages), 15u) << i;
  }
  // Each xHCI controller takes 800 bytes, so 50 need 40000. For 20 the sum is 16000, which comes
  // out as 16384 when the last argument is 1. With 0 it stays exact: 16000 + 3 * 28 = 16084, at 28
  // bytes per EHCI controller.
  EXPECT_GE(ControllerAreaSize(50, 0, 1), 50u * 800);
  EXPECT_EQ(ControllerAreaSize(20, 0, 1), 16384u);
  EXPECT_EQ(ControllerAreaSize(20, 3, 0), 20u * 800 + 3 * 28);
}

struct LeftOutCase {
  const char *name;
  UINT64 offset;  // register damaged on the second controller
  UINT32 value;
};

void PrintTo(const LeftOutCase &c, std::ostream *os) {
  *os << c.name;
}

class LeftOutTest : public UsbPrepTest, public ::testing::WithParamInterface<LeftOutCase> {
 protected:
  void BuildMachine() override {
    xhciSpecs.assign(2, sim::XhciControllerSpec{});
    UsbPrepTest::BuildMachine();
    // The damage is done after the base has created the controllers, and only to the second, so
    // the first shows that one bad controller does not stop the others.
    xhci[1]->SetRegister(GetParam().offset, GetParam().value);
  }
};

TEST_P(LeftOutTest, ControllerWithBadRegistersIsLeftOutAndTheOthersPrepared) {
  RunStep(11);
  ASSERT_EQ(stack->XhciRecords().size(), 2u);
  ASSERT_NE(Record(0), nullptr);
  EXPECT_EQ(Copy(Record(0)->Pages), 282u);
  // The list keeps its length of 2 with a null entry, so the index of a record still matches the
  // index of its controller.
  EXPECT_EQ(Record(1), nullptr);
  void *published = nullptr;
  // HandleProtocol answers EFI_UNSUPPORTED for a valid handle that lacks the interface, so nothing
  // was published for this controller.
  EXPECT_EQ(bs->HandleProtocol(xhci[1]->Function().Handle(), &XhciMemoryBlockProtocolGuid, &published),
            EFI_UNSUPPORTED);
}

// 0x88 is the page size register, at CapLength 0x80 + 8. Exactly one bit has to be set there: 0
// names no size and 3 names two. The all-ones values are what reads from an absent device return.
INSTANTIATE_TEST_SUITE_P(Cases, LeftOutTest,
                         ::testing::Values(LeftOutCase{"no page size", 0x88, 0},
                                           LeftOutCase{"two page sizes", 0x88, 3},
                                           LeftOutCase{"all ones capabilities", 0x04, 0xFFFFFFFF},
                                           LeftOutCase{"all ones capability length", 0x00, 0xFFFFFFFF}),
                         [](const auto &info) {
                           std::string name = info.param.name;
                           for (char &ch : name)
                             if (ch == ' ') ch = '_';
                           return name;
                         });

TEST_F(UsbPrepTest, DamagedCapabilityListEndsTheWalkWithoutLeavingTheController) {
  // A capability after the legacy one that links to itself by next pointers of one dword
  // forever: the walk ends, the controller is still prepared.
  for (UINT64 at = 0x8008; at < 0x10000; at += 4) xhci[0]->SetRegister(at, 0x01C0);
  // Bits 15:8 are the next pointer in dwords: 2 dwords lead from 0x8000 to 0x8008, the first of
  // the filled entries. Each of those holds 0x01C0, whose pointer of 1 leads just 4 bytes on. The
  // other bits of the legacy capability are kept.
  xhci[0]->SetRegister(0x8000, (xhci[0]->Register(0x8000) & ~0xFF00u) | 0x0200);
  RunStep(11);
  ASSERT_NE(Record(0), nullptr);
  EXPECT_EQ(Copy(Record(0)->LegacySupportOffset), 0x8000u);
  EXPECT_EQ(Copy(Record(0)->Pages), 282u);
}

TEST_F(UsbPrepTest, SendsNoFinalRequestWithoutAnHcTable) {
  stack->DropHcTable();
  RunStep(11);
  EXPECT_TRUE(stack->Requests().empty());
  // The area pointer stays null, so the step stopped before it allocated any records.
  EXPECT_EQ(Copy(stack->Table().XhciArea), nullptr);
  EXPECT_TRUE(xhci[0]->BiosOwned());  // nothing was prepared
}

struct FinalRequestCase {
  const char *name;
  // A plain function pointer, so the lambdas in the case list cannot capture anything; they get
  // the stack as their argument.
  void (*configure)(sim::UsbStack &);
  bool requested;
};

void PrintTo(const FinalRequestCase &c, std::ostream *os) {
  *os << c.name;
}

class FinalRequestTest : public UsbPrepTest, public ::testing::WithParamInterface<FinalRequestCase> {
 protected:
  void BuildMachine() override {
    UsbPrepTest::BuildMachine();
    // Runs after the base has opened all gates, so a case has to change only the one setting it is
    // about.
    GetParam().configure(*stack);
  }
};

TEST_P(FinalRequestTest, GoesToTheStackOnlyWhenEveryGateIsOpen) {
  RunStep(11);
  EXPECT_EQ(stack->Requests().size(), GetParam().requested ? 1u : 0u);
}

// "all open" is the control: it changes nothing and gets its request, so a missing request in
// another case comes from the one setting changed there.
INSTANTIATE_TEST_SUITE_P(
    Cases, FinalRequestTest,
    ::testing::Values(
        FinalRequestCase{"all open", [](sim::UsbStack &) {}, true},
        FinalRequestCase{"stack not ready", [](sim::UsbStack &s) { s.Table().StackReady1 = 0; }, false},
        FinalRequestCase{"requests off", [](sim::UsbStack &s) { s.Global().RequestEnabled = 0; }, false},
        FinalRequestCase{"shared mapped memory",
                         [](sim::UsbStack &s) { s.Global().ControllerMemoryMode = 0; }, false},
        FinalRequestCase{"boot services memory", [](sim::UsbStack &s) { s.Global().MemoryOptions = 0x10; },
                         false}),
    [](const auto &info) {
      std::string name = info.param.name;
      for (char &ch : name)
        if (ch == ' ') ch = '_';
      return name;
    });

TEST_F(UsbPrepTest, BootServicesMemoryPublishesNoBlock) {
  // Can be set in the test body, since the step reads the option only when it runs.
  stack->Global().MemoryOptions = kUsbMemoryBootServicesOnly;
  RunStep(11);
  ASSERT_NE(Record(0), nullptr);
  // The block is still allocated and entered in the record; only the protocol on the controller's
  // handle is absent.
  EXPECT_NE(Copy(Record(0)->BlockHostAddress), 0u);
  void *published = nullptr;
  EXPECT_EQ(bs->HandleProtocol(xhci[0]->Function().Handle(), &XhciMemoryBlockProtocolGuid, &published),
            EFI_UNSUPPORTED);
  EXPECT_EQ(gUsbPrep.HcPoolType, EfiBootServicesData);
}

class EhciPrepTest : public UsbPrepTest, public ::testing::WithParamInterface<bool> {
 protected:
  void BuildMachine() override {
    ehciCount = 2;
    UsbPrepTest::BuildMachine();
    // Mode 0 replaces the 1 set by the base and selects the shared allocation, so both ways of
    // getting the memory run through the same record checks.
    if (GetParam()) stack->Global().ControllerMemoryMode = 0;  // shared EHCI allocation
  }
};

TEST_P(EhciPrepTest, GivesEachEhciControllerARecordAnd128KiB) {
  RunStep(11);
  const std::vector<const UsbEhciRecord *> records = stack->EhciRecords();
  ASSERT_EQ(records.size(), 2u);
  // The EHCI records share the allocation with the xHCI ones and follow the 800 bytes of the
  // single xHCI controller.
  EXPECT_EQ(Copy(stack->Table().EhciArea), Copy(stack->Table().XhciArea) + 800);
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_NE(records[i], nullptr);
    // The records start 16 bytes into the EHCI area and are 20 bytes apart, so the second one is
    // at byte 36.
    EXPECT_EQ(reinterpret_cast<const UINT8 *>(records[i]), Copy(stack->Table().EhciArea) + 16 + 20 * i);
    EXPECT_EQ(Copy(records[i]->Handle), ehci[i]->Handle());
    EXPECT_EQ(Copy(records[i]->VendorId), 0x8086);
    EXPECT_EQ(Copy(records[i]->DeviceId), 0xA0A6 + i);
    EXPECT_NE(Copy(records[i]->BlockHostAddress), 0u);
  }
  if (GetParam()) {
    EXPECT_EQ(Copy(stack->Global().Flags) & 0x01400000, 0x01400000u);
    // 128 KiB is 32 pages, yet the blocks are 33 pages apart: each takes one page more from the
    // shared allocation.
    EXPECT_EQ(Copy(records[1]->BlockHostAddress) - Copy(records[0]->BlockHostAddress), 33 * kPage);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, EhciPrepTest, ::testing::Bool());

class EhciNotHandledTest : public UsbPrepTest {
 protected:
  void BuildMachine() override {
    ehciCount = 2;
    UsbPrepTest::BuildMachine();
    // Clears the flag set by the base. The EHCI option in HcOptions stays on, so the flag alone
    // makes the step skip these controllers.
    stack->Global().Flags = 0;  // the stack does not handle EHCI
  }
};

TEST_F(EhciNotHandledTest, EhciControllersAreLeftToTheStackUnlessItHandlesThem) {
  RunStep(11);
  EXPECT_EQ(Copy(stack->Table().EhciCount), 0u);
  EXPECT_EQ(Copy(stack->Table().EhciArea), nullptr);
  // The xHCI controller is still counted, so leaving out EHCI does not end the step.
  EXPECT_EQ(Copy(stack->Table().XhciCount), 1u);
}

void EFIAPI CountSignal(EFI_EVENT, void *context) {
  ++*static_cast<int *>(context);
}

TEST_F(UsbPrepTest, SignalsTheControllersPreparedGroup) {
  int signalled = 0;
  EFI_EVENT event = nullptr;
  // The event has to exist before the step runs, because a group signal reaches only the events
  // registered at that moment.
  ASSERT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountSignal, &signalled,
                              &UsbHostControllersPreparedGroupGuid, &event),
            EFI_SUCCESS);
  RunStep(11);
  // Exactly one signal is expected for the whole step.
  EXPECT_EQ(signalled, 1);
  // The event's context points to the local counter, so it has to be closed before the test
  // returns.
  bs->CloseEvent(event);
}

}  // namespace
