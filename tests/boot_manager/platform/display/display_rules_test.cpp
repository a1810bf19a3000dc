// The display hooks' decisions over plain bytes: which console paths are trusted and how they
// are connected, how the platform maximum bounds the "Setup" GOP level, the keyboard order the
// filter hands out and the early platform data read from HOBs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "boot_manager/platform/display/display_guids.h"
#include "boot_manager/platform/display/gop_level.h"
#include "boot_manager/platform/display/platform_phase.h"
#include "boot_manager/platform/display/text_input_order.h"
#include "boot_manager/platform/display/trusted_console_rules.h"
#include "firmware_support/uefi/protocols/gop_platform.h"
#include "firmware_support/uefi/protocols/platform_phase_service.h"
#include "firmware_support/uefi/protocols/simple_text_input_ex.h"
#include "firmware_support/uefi/protocols/tds.h"
#include "firmware_support/uefi/protocols/trusted_console_provider.h"
#include "firmware_support/uefi/protocols/trusted_device.h"
#include "platform_sim/boot/device_path_bytes.h"
#include "platform_sim/boot/guid_util.h"

namespace {

using sim::DevicePathBuilder;
using sim::DevicePathBytes;

// Appends to the caller's builder and returns it, so more nodes can be chained. A temporary cannot
// bind to the plain reference, which is why callers name a builder first.
DevicePathBuilder &AcpiAdr(DevicePathBuilder &b, UINT32 adr) {
  return b.Node(ACPI_DEVICE_PATH, ACPI_ADR_DP, &adr, sizeof adr);
}
DevicePathBuilder &Controller(DevicePathBuilder &b, UINT32 number) {
  return b.Node(HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, &number, sizeof number);
}
// Vendor and product 0xFFFF are wildcards; class 3, subclass 1, protocol 1 is a boot keyboard. The
// node takes 4 + 7 = 11 bytes, and the path 15 with its end node.
DevicePathBytes UsbClass() {
  const UINT8 payload[7] = {0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0x01, 0x01};  // any keyboard
  return DevicePathBuilder().Node(MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, payload, sizeof payload).Build();
}

TEST(DisplayHookGuids, AreThePlatformsOwn) {
  const std::pair<const EFI_GUID *, const char *> guids[] = {
      {&GopPlatformProtocolGuid, "{6FF23F1D-877C-4B1B-93FC-F142B2EEA6A7}"},
      {&TrustedDeviceProtocolGuid, "{6801ACDD-0EB2-48F7-BED9-8FABA3066E9D}"},
      {&TrustedConsoleProviderProtocolGuid, "{919383DE-EBAC-4924-0194-5259E00D657A}"},
      {&TdsProtocolGuid, "{855A45B1-36B7-42C5-8997-ECECF81A479C}"},
      {&PlatformPhaseServiceGuid, "{ADF318AE-99EC-468C-AA80-E91F5EA02AE0}"},
      {&EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID, "{DD9E7534-7762-4698-8C14-F58517A625AA}"},
      {&TdsVariableGuid, "{1D5E9BBE-47BD-4C80-9956-938AAD65DC7E}"},
      {&GopOutputDpGuid, "{C143929C-BF5D-423B-999B-0F2DD2B61FF7}"},
      {&PlatformLevelHobGuid, "{DEA43DE2-756B-4B3B-751C-ADEB8DFF56A3}"},
      {&PlatformPhaseRequestHobGuid, "{992C52C8-BC01-4ECD-20BF-F957160E9EF7}"},
      {&PlatformPhase2GroupGuid, "{FCF26E41-BDA6-4633-B573-D4B80E6DD078}"},
      {&PlatformPhase6ProtocolGuid, "{44B5984B-C182-4049-B4DF-9C01C8808BE7}"},
      {&TrustedDeviceClassGuid, "{C88B0B6D-0DFC-49A7-9CB4-49074B4C3A78}"},
      {&GopStartExemptGuid, "{2362EA9C-84E5-4DFF-83BC-B5ACECB57CBB}"},
  };
  for (const auto &[guid, text] : guids) EXPECT_EQ(sim::GuidToString(*guid), text);
}

// Comparing whole vectors also pins the size: 12 bytes for the root node, 6 for the PCI node and 4
// for the end node, 22 in all. A prefix match against a longer console path can therefore use only
// the first 18.
TEST(TrustedConsolePaths, AreTheStaticPciPathsOfTheKeyboardAndTheDisplay) {
  EXPECT_EQ(DevicePathBytes(TrustedConsoleInPath, TrustedConsoleInPath + kTrustedConsolePathSize),
            DevicePathBuilder().PciRoot(0).Pci(0x14, 0).Build());
  EXPECT_EQ(DevicePathBytes(TrustedConsoleOutPath, TrustedConsoleOutPath + kTrustedConsolePathSize),
            DevicePathBuilder().PciRoot(0).Pci(0x2, 0).Build());
}

struct StaticMatchCase {
  const char *name;
  UINTN which;
  DevicePathBytes instance;
  bool trusted;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the case
// type. Without it a failure would show the raw bytes of the case.
void PrintTo(const StaticMatchCase &c, std::ostream *os) {
  *os << c.name;
}

class StaticTrustedConsoleTest : public ::testing::TestWithParam<StaticMatchCase> {};

TEST_P(StaticTrustedConsoleTest, MatchesThePrefixOfTheStaticPath) {
  const StaticMatchCase &c = GetParam();
  EXPECT_EQ(MatchesStaticTrustedConsole(c.which, sim::AsDevicePath(c.instance), c.instance.size()) != FALSE,
            c.trusted);
}

// Builds 12 + 6 + 8 + 4 = 30 bytes, with the address node at offset 18. Cutting there leaves
// exactly the root and PCI nodes.
DevicePathBytes DisplayOutput(UINT8 device, UINT32 adr) {
  DevicePathBuilder b;
  b.PciRoot(0).Pci(device, 0);
  return AcpiAdr(b, adr).Build();
}

// For ConOut on the integrated display the 18 bytes before the cut equal the static root and PCI
// nodes, so the output address does not matter. Device 1 instead of 2, or root 1 instead of 0,
// differs inside those bytes and fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, StaticTrustedConsoleTest,
    ::testing::Values(
        StaticMatchCase{"ConOutOnTheIntegratedDisplay", kTrustedConsoleOut, DisplayOutput(0x2, 0x80010100),
                        true},
        StaticMatchCase{"ConOutOnAnotherDisplay", kTrustedConsoleOut, DisplayOutput(0x1, 0x80010100), false},
        StaticMatchCase{"ConOutIntegratedWithoutOutput", kTrustedConsoleOut,
                        DevicePathBuilder().PciRoot(0).Pci(0x2, 0).Build(), true},
        // Only the address node cuts: a path going on below the display is still its prefix.
        StaticMatchCase{"ConOutBelowTheIntegratedDisplay", kTrustedConsoleOut,
                        DevicePathBuilder().PciRoot(0).Pci(0x2, 0).Pci(0, 0).Build(), true},
        StaticMatchCase{"ConOutOnAnotherRoot", kTrustedConsoleOut,
                        DevicePathBuilder().PciRoot(1).Pci(0x2, 0).Build(), false},
        // Cut at its address node the instance is shorter than the static path: no over-read.
        StaticMatchCase{"ConOutCutShort", kTrustedConsoleOut,
                        [] {
                          // Only the 12 bytes of the root node stand before the address node,
                          // fewer than the 18 to be matched. The answer is false although the
                          // integrated display's PCI node follows.
                          DevicePathBuilder b;
                          b.PciRoot(0);
                          return AcpiAdr(b, 1).Pci(0x2, 0).Build();
                        }(),
                        false},
        StaticMatchCase{"ConOutRootAlone", kTrustedConsoleOut, DevicePathBuilder().PciRoot(0).Build(), false},
        StaticMatchCase{"ConInOnTheXhci", kTrustedConsoleIn,
                        DevicePathBuilder().PciRoot(0).Pci(0x14, 0).Usb(3, 0).Build(), true},
        StaticMatchCase{"ConInOnTheXhciItself", kTrustedConsoleIn,
                        DevicePathBuilder().PciRoot(0).Pci(0x14, 0).Build(), true},
        StaticMatchCase{"ConInOtherFunction", kTrustedConsoleIn,
                        DevicePathBuilder().PciRoot(0).Pci(0x14, 1).Usb(3, 0).Build(), false},
        // The ConIn rule does not cut at an address node.
        StaticMatchCase{"ConInIsNotCut", kTrustedConsoleIn,
                        [] {
                          DevicePathBuilder b;
                          b.PciRoot(0);
                          return AcpiAdr(b, 1).Pci(0x14, 0).Build();
                        }(),
                        false},
        StaticMatchCase{"ConInUsbClass", kTrustedConsoleIn, UsbClass(), false},
        StaticMatchCase{"ConInDisplayPath", kTrustedConsoleIn, DisplayOutput(0x2, 1), false},
        StaticMatchCase{"NeitherConsole", 2, DisplayOutput(0x2, 1), false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(TrustedConsoleInstances, AreTheSameOnlyWithTheSameLength) {
  const DevicePathBytes usb = UsbClass();
  DevicePathBytes longer = sim::AppendDevicePath(usb, DevicePathBuilder().Usb(1, 0).Build());
  EXPECT_TRUE(IsSameInstance(sim::AsDevicePath(usb), usb.size(), sim::AsDevicePath(usb), usb.size()));
  // The provider's shorter instance must not match a longer console path nor read past a shorter one.
  EXPECT_FALSE(IsSameInstance(sim::AsDevicePath(usb), usb.size(), sim::AsDevicePath(longer), longer.size()));
  EXPECT_FALSE(IsSameInstance(sim::AsDevicePath(longer), longer.size(), sim::AsDevicePath(usb), usb.size()));
  // A byte prefix of the longer instance (as an over-read would see it) is still not the same.
  const DevicePathBytes prefix(longer.begin(), longer.begin() + usb.size());
  // These 15 bytes equal the start of the longer path but end inside its USB node, so only the
  // length tells the two apart.
  EXPECT_FALSE(
      IsSameInstance(sim::AsDevicePath(longer), longer.size(), sim::AsDevicePath(prefix), prefix.size()));
  DevicePathBytes other = usb;
  // Offset 8 is the 4-byte node header plus the two 16-bit IDs. The length stays the same, so this
  // case depends on the bytes being compared.
  other[8] = 0x02;  // another class
  EXPECT_FALSE(IsSameInstance(sim::AsDevicePath(usb), usb.size(), sim::AsDevicePath(other), other.size()));
}

struct PlanCase {
  const char *name;
  DevicePathBytes instance;
  TrustedConnectKind kind;
  // Bytes from the start of the instance to the cut. It counts only for kConnectTruncated; the
  // other cases just carry 0.
  UINTN cutOffset;
};

void PrintTo(const PlanCase &c, std::ostream *os) {
  *os << c.name;
}

class TrustedConnectPlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(TrustedConnectPlanTest, CutsAtTheOutputNode) {
  const PlanCase &c = GetParam();
  const TrustedConnectPlan plan = PlanTrustedConnect(sim::AsDevicePath(c.instance));
  EXPECT_EQ(plan.Kind, c.kind);
  if (c.kind == kConnectTruncated) EXPECT_EQ(plan.CutOffset, c.cutOffset);
}

// The root node's 12 bytes and the PCI node's 6 put the cut of DisplayOutput at 18. The WWID
// payload needs its explicit length because it contains a zero byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrustedConnectPlanTest,
    ::testing::Values(
        PlanCase{"UsbClass", UsbClass(), kConnectOnUsbHostControllers, 0},
        PlanCase{"UsbWwid",
                 DevicePathBuilder()
                     .Node(MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP, "\1\0\x86\x80\x34\x12", 6)
                     .Build(),
                 kConnectOnUsbHostControllers, 0},
        // Only a leading USB class node counts.
        PlanCase{"UsbClassBelowPci",
                 sim::AppendDevicePath(DevicePathBuilder().PciRoot(0).Pci(0x14, 0).Build(), UsbClass()),
                 kConnectWhole, 0},
        PlanCase{"DisplayOutput", DisplayOutput(0x2, 1), kConnectTruncated, 18},
        PlanCase{"ControllerBeforeOutput",
                 [] {
                   // The controller node is at 18 and the address node at 26. The cut is expected
                   // at 18, so the controller node goes away together with the output and the PCI
                   // device is left.
                   DevicePathBuilder b;
                   b.PciRoot(0).Pci(0x2, 0);
                   Controller(b, 0);
                   return AcpiAdr(b, 1).Build();
                 }(),
                 kConnectTruncated, 18},
        PlanCase{"ControllerWithoutOutput",
                 [] {
                   DevicePathBuilder b;
                   b.PciRoot(0).Pci(0x1F, 0);
                   return Controller(b, 0).Pci(0, 0).Build();
                 }(),
                 kConnectWhole, 0},
        PlanCase{"KeyboardPath",
                 DevicePathBuilder().PciRoot(0).Pci(0x1F, 0).Acpi(EISA_PNP_ID(0x0303), 0).Build(),
                 kConnectWhole, 0},
        PlanCase{"OutputFirst",
                 [] {
                   // A cut at offset 0 would leave no device to connect, so an address node in
                   // first place keeps the path whole.
                   DevicePathBuilder b;
                   return AcpiAdr(b, 1).Build();
                 }(),
                 kConnectWhole, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// Where "Setup" keeps the GOP level, and how much of it is read.
constexpr UINTN kSetupSize = 3248;
// The level fills bytes 3215 to 3218, so at least 3219 bytes are needed. The offset is not a
// multiple of 4, hence the memcpy below.
constexpr UINTN kGopLevelAt = 3215;

struct GopLevelCase {
  const char *name;
  UINTN setupSize;
  UINT32 stored;
  UINT32 maximum;
  GopLevelDecision want;
};

void PrintTo(const GopLevelCase &c, std::ostream *os) {
  *os << c.name;
}

class GopLevelTest : public ::testing::TestWithParam<GopLevelCase> {};

TEST_P(GopLevelTest, BoundsTheStoredLevelByTheMaximum) {
  const GopLevelCase &c = GetParam();
  // The filler would read as 0xA5A5A5A5, above each maximum used here, so a read at a wrong offset
  // breaks the cases where the stored level should stand.
  std::vector<UINT8> setup(c.setupSize, 0xA5);
  if (c.setupSize >= kGopLevelAt + 4) std::memcpy(&setup[kGopLevelAt], &c.stored, 4);
  const GopLevelDecision got = DecideGopLevel(setup.data(), setup.size(), c.maximum);
  EXPECT_EQ(got.HasLevel, c.want.HasLevel);
  EXPECT_EQ(got.RewriteSetup, c.want.RewriteSetup);
  if (c.want.HasLevel) EXPECT_EQ(got.Level, c.want.Level);
}

// A stored 200 against 100 gives level 100 and asks for a rewrite, while 100 and 3 against 100 are
// taken as stored. With 3218 bytes the last byte of the level is missing, and no level is
// reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, GopLevelTest,
    ::testing::Values(GopLevelCase{"AboveMaximum", kSetupSize, 200, 100, {TRUE, TRUE, 100}},
                      GopLevelCase{"AtMaximum", kSetupSize, 100, 100, {TRUE, FALSE, 100}},
                      GopLevelCase{"BelowMaximum", kSetupSize, 3, 100, {TRUE, FALSE, 3}},
                      // Unsigned: a level with the top bit set is above any maximum.
                      GopLevelCase{"TopBitSet", kSetupSize, 0x80000001u, 0xFF, {TRUE, TRUE, 0xFF}},
                      GopLevelCase{"JustLongEnough", kGopLevelAt + 4, 7, 5, {TRUE, TRUE, 5}},
                      GopLevelCase{"OneByteShort", kGopLevelAt + 3, 7, 5, {FALSE, FALSE, 0}},
                      GopLevelCase{"Empty", 0, 7, 5, {FALSE, FALSE, 0}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(TextInputOrder, SwapsTheFirstAndTheLastHandle) {
  int a, b, c;
  std::vector<EFI_HANDLE> three = {&a, &b, &c};
  SwapFirstAndLastHandle(three.data(), three.size());
  EXPECT_EQ(three, (std::vector<EFI_HANDLE>{&c, &b, &a}));
  std::vector<EFI_HANDLE> one = {&a};
  SwapFirstAndLastHandle(one.data(), one.size());
  EXPECT_EQ(one, std::vector<EFI_HANDLE>{&a});
  // With no handles, an index of count - 1 would wrap around to the largest UINTN, so the call has
  // to return before it touches the null array.
  SwapFirstAndLastHandle(nullptr, 0);
}

// A GUID HOB as the HOB list holds it: the header with the total length, then the data.
std::vector<UINT8> GuidHob(const std::vector<UINT8> &data) {
  std::vector<UINT8> hob(sizeof(EFI_HOB_GUID_TYPE) + data.size(), 0);
  auto *header = reinterpret_cast<EFI_HOB_GUID_TYPE *>(hob.data());
  header->Header.HobType = EFI_HOB_TYPE_GUID_EXTENSION;
  // The length covers header and data, so the data size is what remains after the 24-byte header:
  // 3 data bytes give 27.
  header->Header.HobLength = static_cast<UINT16>(hob.size());
  std::copy(data.begin(), data.end(), hob.begin() + sizeof(EFI_HOB_GUID_TYPE));
  return hob;
}
// The result points into the vector. The tests pass a temporary, which lives until the end of the
// full expression and so outlasts the call.
const EFI_HOB_GUID_TYPE *AsHob(const std::vector<UINT8> &hob) {
  return reinterpret_cast<const EFI_HOB_GUID_TYPE *>(hob.data());
}

// A missing HOB and one with a single data byte both give 0, so a caller cannot tell them from a
// stored level of 0.
TEST(PlatformPhaseHobs, LevelIsByteOneOfTheData) {
  EXPECT_EQ(PlatformLevelOf(AsHob(GuidHob({0x11, 0x22, 0x33}))), 0x22);
  EXPECT_EQ(PlatformLevelOf(AsHob(GuidHob({0x11}))), 0) << "data end before byte 1";
  EXPECT_EQ(PlatformLevelOf(nullptr), 0);
}

TEST(PlatformPhaseHobs, ServiceRequestIsBitZeroOfTheDwordAt0x80) {
  // 0x84 bytes just hold the dword at 0x80. The filler 0xFE has bit 0 clear and the others set, so
  // a mere check for nonzero would fail here.
  std::vector<UINT8> data(0x84, 0xFE);
  EXPECT_FALSE(RequestsPlatformPhaseService(AsHob(GuidHob(data))));
  data[0x80] = 0x01;
  data[0x81] = data[0x82] = data[0x83] = 0;
  EXPECT_TRUE(RequestsPlatformPhaseService(AsHob(GuidHob(data))));
  data[0x80] = 0xFE;
  data[0x7F] = 0x01;
  EXPECT_FALSE(RequestsPlatformPhaseService(AsHob(GuidHob(data))));
  // Bytes 0x80 to 0x82 exist and have bit 0 set, but 0x80 + 4 = 0x84 exceeds the 0x83 bytes
  // present, so the request does not count.
  std::vector<UINT8> shortData(0x83, 0x01);
  EXPECT_FALSE(RequestsPlatformPhaseService(AsHob(GuidHob(shortData)))) << "the dword does not fit";
  EXPECT_FALSE(RequestsPlatformPhaseService(nullptr));
}

}  // namespace
