// Trusted firmware volumes: where the ROM layout comes from, the trust rules of IsTrustedFv
// (areas by name and address, parents, extracted volumes) and tracking until ready to boot.
#include "image_security/trusted_fv.h"

#include <cstring>
#include <memory>

#include "firmware_support/tables.h"
#include "image_security/image_origin.h"
#include "image_security_fixture.h"
#include "platform_sim/devices/firmware_volume.h"
#include "platform_sim/devices/rom_layout.h"
#include "platform_sim/dxe/hob_builder.h"

namespace {

using sim::FirmwareVolume;
using sim::FirmwareVolumeSpec;
using sim::FvPathKind;

// kMainFv and kDriverFile agree in all but the first field, and so do kOtherFv and kImageFile, so
// a lookup has to compare the first field to tell a volume's name from a file's. kInnerFv is named
// by no layout in these tests: a volume that carries it can only gain trust from its address, a
// parent or a HOB.
constexpr EFI_GUID kMainFv = FW_GUID(0xD1, 0x1, 0x1, 0x1, 0x1, 0x1, 0x1, 0x1, 0x1, 0x1, 0x1);
constexpr EFI_GUID kOtherFv = FW_GUID(0xD2, 0x2, 0x2, 0x2, 0x2, 0x2, 0x2, 0x2, 0x2, 0x2, 0x2);
constexpr EFI_GUID kInnerFv = FW_GUID(0xD3, 0x3, 0x3, 0x3, 0x3, 0x3, 0x3, 0x3, 0x3, 0x3, 0x3);
constexpr EFI_GUID kDriverFile = FW_GUID(0xE1, 0x1, 0x1, 0x1, 0x1, 0x1, 0x1, 0x1, 0x1, 0x1, 0x1);
constexpr EFI_GUID kImageFile = FW_GUID(0xE2, 0x2, 0x2, 0x2, 0x2, 0x2, 0x2, 0x2, 0x2, 0x2, 0x2);

// With base and size both 0 these two areas can only be matched by the volume's name. The test for
// memory-mapped volumes builds its own area with a real address range.
const sim::RomAreaSpec kTrustedMain{kMainFv, 0, 0, sim::kRomAreaTrustedAttribute};
const sim::RomAreaSpec kUntrustedOther{kOtherFv, 0, 0, 0};

// Volumes are built first and published separately, so a test decides whether a volume appears
// before or after StartDriver and in which handle order.
class TrustedFvTest : public ImageSecurityTest {
 protected:
  // Returns a volume that is not yet published; the caller owns it. Its Base() and Length() can be
  // used before Publish, which the tests with memory-mapped volumes need in order to describe it
  // in a layout or a HOB. A parent can be given in two separate ways: as a handle, which becomes
  // the FVB2 parent, or as a path that is put in front of the volume's own node.
  std::unique_ptr<FirmwareVolume> Volume(const EFI_GUID &name, FvPathKind kind = FvPathKind::Named,
                                         EFI_HANDLE parent = nullptr,
                                         const sim::DevicePathBytes &parentPath = {}) {
    FirmwareVolumeSpec spec;
    spec.name = name;
    spec.pathKind = kind;
    spec.parentHandle = parent;
    spec.parentPath = parentPath;
    return std::make_unique<FirmwareVolume>(platform, spec);
  }
  // The configuration table keeps the pointer to this buffer and makes no copy, so the buffer is a
  // member that outlives the test body. Resizing it after InstallConfigurationTable would leave
  // the table and the driver with a dangling pointer.
  std::vector<UINT8> layout;
};

TEST_F(TrustedFvTest, LayoutFromTheConfigurationTableIsUsedAsItIs) {
  // The untrusted area comes first so that kMainFv lands in the second entry, where the check on
  // the entry size has something to find.
  layout = sim::BuildRomLayoutBlock({kUntrustedOther, kTrustedMain});
  ASSERT_EQ(platform.InstallConfigurationTable(sim::kRomLayoutGuid, layout.data()), EFI_SUCCESS);
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  // Equal pointers, not just equal bytes, show that the driver works on the installed table
  // itself.
  EXPECT_EQ(gTrustedFv.RomLayout, layout.data());
  ASSERT_EQ(gTrustedFv.AreaCount, 2u);
  EXPECT_EQ(gTrustedFv.AreaSize, 40u);
  // An area starts with its name, and areas follow each other every 40 bytes, so offset 40 is the
  // name of the second one.
  EXPECT_EQ(std::memcmp(gTrustedFv.Areas + 40, &kMainFv, 16), 0);
  EXPECT_EQ(platform.FindConfigurationTable(sim::kRomLayoutGuid), layout.data());
}

// The HOB list has to be published before StartDriver, since the driver picks its layout source
// while it starts.
TEST_F(TrustedFvTest, LayoutFromTheHobIsInstalledAsARuntimeCopy) {
  std::vector<UINT8> data = sim::RomLayoutHobData({kTrustedMain});
  platform.Hobs().AddGuidHob(sim::kRomLayoutGuid, data);
  ASSERT_EQ(platform.PublishHobList(), EFI_SUCCESS);
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  ASSERT_EQ(gTrustedFv.AreaCount, 1u);
  auto *installed = static_cast<const UINT8 *>(platform.FindConfigurationTable(sim::kRomLayoutGuid));
  ASSERT_NE(installed, nullptr);
  // The driver's own pointer and the published table are two buffers with the same content: here,
  // unlike with an existing table, a copy was made.
  EXPECT_NE(installed, gTrustedFv.RomLayout);
  // The block carries its total length as a 16-bit value at offset 2. It is read with memcpy and
  // then bounds the comparison of the two buffers.
  UINT16 length;
  std::memcpy(&length, installed + 2, 2);
  EXPECT_EQ(length, 88u);
  EXPECT_EQ(std::memcmp(installed, gTrustedFv.RomLayout, length), 0);
  // IsPoolBlock says nothing about the memory type, so the usage count of runtime data is checked
  // as well. It is a lower bound because other runtime allocations may be counted there too.
  EXPECT_TRUE(platform.Memory().IsPoolBlock(installed));
  EXPECT_GE(platform.Memory().Usage(EfiRuntimeServicesData).poolBytes, length);
}

// Both volumes hold a layout file, and the number of areas tells which one was used: one area in
// the driver's own volume, two in the other.
TEST_F(TrustedFvTest, LayoutFileIsReadFromTheDriversOwnVolumeFirst) {
  auto own = Volume(kMainFv);
  auto other = Volume(kOtherFv);
  own->AddImageFile(kDriverFile, DriverImage());
  // The entries in this file are 56 bytes long, more than an area needs, so the driver cannot take
  // the section over byte for byte and has to repack it.
  own->AddSection(sim::kRomLayoutFileGuid,
                  {EFI_SECTION_FREEFORM_SUBTYPE_GUID, sim::BuildRomLayoutSection({kTrustedMain}, 56)});
  other->AddSection(sim::kRomLayoutFileGuid, {EFI_SECTION_FREEFORM_SUBTYPE_GUID,
                                              sim::BuildRomLayoutSection({kTrustedMain, kUntrustedOther})});
  ASSERT_EQ(other->Publish(), EFI_SUCCESS);  // first in handle order
  ASSERT_EQ(own->Publish(), EFI_SUCCESS);
  // The path of the driver's file inside `own` is what tells the driver which volume it came from.
  ASSERT_EQ(StartDriver(own->FilePath(kDriverFile)), EFI_SUCCESS);
  // The other volume comes first in handle order, so a plain walk over the handles would have read
  // it. Zero calls show that it was not even tried.
  EXPECT_EQ(other->ReadSectionCalls(), 0u);
  ASSERT_EQ(gTrustedFv.AreaCount, 1u);
  // The built block: entries at a stride of 48, each holding the areas' first 40 bytes.
  UINT32 stride, entrySize;
  std::memcpy(&entrySize, gTrustedFv.RomLayout + 28, 4);
  std::memcpy(&stride, gTrustedFv.RomLayout + 32, 4);
  EXPECT_EQ(stride, 48u);
  EXPECT_EQ(entrySize, 40u);
  // A layout built from a file stays with the driver; it is not published as a configuration
  // table.
  EXPECT_EQ(platform.FindConfigurationTable(sim::kRomLayoutGuid), nullptr);
  EXPECT_TRUE(IsInTrustedFvList(own->Handle()));
  EXPECT_FALSE(IsInTrustedFvList(other->Handle()));
}

// `areas` is the AreaCount expected after the start; 0 means that the section was refused as a
// whole.
struct LayoutFileCase {
  const char *name;
  std::vector<UINT8> section;
  size_t areas;
};

void PrintTo(const LayoutFileCase &c, std::ostream *os) {
  *os << c.name;
}

class LayoutFileTest : public TrustedFvTest, public ::testing::WithParamInterface<LayoutFileCase> {};

// StartDriver gets no path here, so the layout can only come from searching other volumes. The
// driver must start with success even when the section is malformed; only the area count shows the
// refusal.
TEST_P(LayoutFileTest, FileOnAnotherVolume) {
  auto volume = Volume(kOtherFv);
  volume->AddSection(sim::kRomLayoutFileGuid, {EFI_SECTION_FREEFORM_SUBTYPE_GUID, GetParam().section});
  ASSERT_EQ(volume->Publish(), EFI_SUCCESS);
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  EXPECT_EQ(gTrustedFv.AreaCount, GetParam().areas);
}

// Changes the low byte of the entry count from 1 to 9 while the data still holds a single entry.
// Trusting the count would read eight entries past the end.
std::vector<UINT8> CountBeyondSection() {
  auto s = sim::BuildRomLayoutSection({kTrustedMain});
  s[28] = 9;
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Files, LayoutFileTest,
    ::testing::Values(
        LayoutFileCase{"good", sim::BuildRomLayoutSection({kTrustedMain, kUntrustedOther}), 2},
        LayoutFileCase{"noRomlSignature", sim::BuildRomLayoutSection({kTrustedMain}, 40, 0x4C4D4F53), 0},
        LayoutFileCase{"entriesShorterThanAnArea", sim::BuildRomLayoutSection({kTrustedMain}, 32), 0},
        LayoutFileCase{"countBeyondTheSection", CountBeyondSection(), 0},
        LayoutFileCase{"sectionShorterThanItsHeader", std::vector<UINT8>(20, 0), 0}),
    [](const ::testing::TestParamInfo<LayoutFileCase> &info) { return std::string(info.param.name); });

// A missing layout is no start error. The volume bears the name that other tests trust, which
// shows that trust comes from the layout and not from the name as such.
TEST_F(TrustedFvTest, NoLayoutAnywhereTrustsNoVolume) {
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  EXPECT_EQ(gTrustedFv.AreaCount, 0u);
  auto main = Volume(kMainFv);
  ASSERT_EQ(main->Publish(), EFI_SUCCESS);
  EXPECT_FALSE(IsInTrustedFvList(main->Handle()));
  EXPECT_EQ(ClassifyImage(sim::AsDevicePath(main->FilePath(kImageFile))), OriginUnknown);
}

TEST_F(TrustedFvTest, MemoryMappedVolumeInATrustedAreaIsTrusted) {
  // Both volumes are created before the layout because the area is built from the address and
  // length of `mapped`. No area covers `outside`.
  auto mapped = Volume(kOtherFv, FvPathKind::MemoryMapped);
  auto outside = Volume(kInnerFv, FvPathKind::MemoryMapped);
  layout = sim::BuildRomLayoutBlock(
      {{kOtherFv, mapped->Base(), static_cast<UINT32>(mapped->Length()), sim::kRomAreaTrustedAttribute}});
  ASSERT_EQ(platform.InstallConfigurationTable(sim::kRomLayoutGuid, layout.data()), EFI_SUCCESS);
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  ASSERT_EQ(mapped->Publish(), EFI_SUCCESS);
  ASSERT_EQ(outside->Publish(), EFI_SUCCESS);
  EXPECT_EQ(ClassifyImage(sim::AsDevicePath(mapped->FilePath(kImageFile))), OriginTrustedFirmware);
  EXPECT_EQ(ClassifyImage(sim::AsDevicePath(outside->FilePath(kImageFile))), OriginUnknown);
}

TEST_F(TrustedFvTest, ParentsAndHobsPassTrustOn) {
  layout = sim::BuildRomLayoutBlock({kTrustedMain, kUntrustedOther});
  ASSERT_EQ(platform.InstallConfigurationTable(sim::kRomLayoutGuid, layout.data()), EFI_SUCCESS);
  auto main = Volume(kMainFv);
  auto other = Volume(kOtherFv);
  // Children: one by FVB2 parent, one extracted (FV3 HOB naming the trusted volume), one
  // extracted from the untrusted volume, one whose FV3 HOB is not marked extracted.
  auto byParent = Volume(kInnerFv, FvPathKind::MemoryMapped, nullptr);
  auto extracted = Volume(kInnerFv, FvPathKind::MemoryMapped);
  auto fromUntrusted = Volume(kInnerFv, FvPathKind::MemoryMapped);
  auto notExtracted = Volume(kInnerFv, FvPathKind::MemoryMapped);
  auto byFv2Hob = Volume(kInnerFv, FvPathKind::MemoryMapped);
  // The boolean is the extracted flag, and the GUIDs after it name the volume and file that the
  // new volume came from. All HOBs must be added before PublishHobList.
  platform.Hobs().AddFirmwareVolume3(extracted->Base(), extracted->Length(), 0, true, kMainFv, kImageFile);
  platform.Hobs().AddFirmwareVolume3(fromUntrusted->Base(), fromUntrusted->Length(), 0, true, kOtherFv,
                                     kImageFile);
  platform.Hobs().AddFirmwareVolume3(notExtracted->Base(), notExtracted->Length(), 0, false, kMainFv,
                                     kImageFile);
  // A version 2 HOB has no extracted flag, so naming the trusted volume is enough.
  platform.Hobs().AddFirmwareVolume2(byFv2Hob->Base(), byFv2Hob->Length(), kMainFv, kImageFile);
  ASSERT_EQ(platform.PublishHobList(), EFI_SUCCESS);
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  ASSERT_EQ(main->Publish(), EFI_SUCCESS);
  ASSERT_EQ(other->Publish(), EFI_SUCCESS);
  // Replaces the placeholder made above: the parent handle is taken from `main` once that is
  // published. The placeholder itself was never published.
  byParent = Volume(kInnerFv, FvPathKind::MemoryMapped, main->Handle());
  for (auto *v : {byParent.get(), extracted.get(), fromUntrusted.get(), notExtracted.get(), byFv2Hob.get()})
    ASSERT_EQ(v->Publish(), EFI_SUCCESS);

  EXPECT_TRUE(IsInTrustedFvList(main->Handle()));
  EXPECT_FALSE(IsInTrustedFvList(other->Handle()));
  EXPECT_TRUE(IsInTrustedFvList(byParent->Handle()));
  EXPECT_TRUE(IsInTrustedFvList(extracted->Handle()));
  // Being extracted is not enough: the HOB leads to kOtherFv, whose area carries no trust.
  EXPECT_FALSE(IsInTrustedFvList(fromUntrusted->Handle()));
  // The HOB names the trusted volume, but without the extracted flag that link does not count.
  EXPECT_FALSE(IsInTrustedFvList(notExtracted->Handle()));
  EXPECT_TRUE(IsInTrustedFvList(byFv2Hob->Handle()));
}

TEST_F(TrustedFvTest, AnAreaWithoutTrustOnTheLastNodeDecides) {
  // The volume's path ends in Fv(other), an untrusted area: the trusted parent does not count.
  layout = sim::BuildRomLayoutBlock({kTrustedMain, kUntrustedOther});
  ASSERT_EQ(platform.InstallConfigurationTable(sim::kRomLayoutGuid, layout.data()), EFI_SUCCESS);
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  auto main = Volume(kMainFv);
  ASSERT_EQ(main->Publish(), EFI_SUCCESS);
  // Has the trusted volume as FVB2 parent, but its own name matches an area without the trusted
  // attribute.
  auto child = Volume(kOtherFv, FvPathKind::Named, main->Handle());
  ASSERT_EQ(child->Publish(), EFI_SUCCESS);
  EXPECT_FALSE(IsTrustedFv(child->Handle()));
  // A child below the trusted volume's node is trusted by that node.
  auto nested = Volume(kInnerFv, FvPathKind::Named, nullptr, main->DevicePath());
  ASSERT_EQ(nested->Publish(), EFI_SUCCESS);
  // No area names kInnerFv, so its own node decides nothing and the search goes on to the node of
  // `main` in front of it. A matching area without trust, as for `child`, ends the search instead.
  EXPECT_TRUE(IsTrustedFv(nested->Handle()));
}

// Without a layout nothing along the chain is trusted, so the walk finds no early way out and has
// to notice the cycle or limit its steps. A failure here would show as a hang.
TEST_F(TrustedFvTest, ParentChainsThatLoopEnd) {
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  auto a = Volume(kInnerFv, FvPathKind::MemoryMapped);
  ASSERT_EQ(a->Publish(), EFI_SUCCESS);
  auto loop = Volume(kInnerFv, FvPathKind::MemoryMapped, a->Handle());
  ASSERT_EQ(loop->Publish(), EFI_SUCCESS);
  // Point the first volume's FVB2 parent at the second: a cycle.
  EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *fvb = nullptr;
  ASSERT_EQ(bs->HandleProtocol(a->Handle(), &EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL_GUID,
                               reinterpret_cast<void **>(&fvb)),
            EFI_SUCCESS);
  // Writes to the live protocol instance, closing the chain a, loop, a. Both volumes are already
  // published, so the tracking saw them while the chain still had an end.
  fvb->ParentHandle = loop->Handle();
  EXPECT_FALSE(IsTrustedFv(a->Handle()));
}

TEST_F(TrustedFvTest, TrackingGrowsTheListAndEndsAtReadyToBoot) {
  layout = sim::BuildRomLayoutBlock({kTrustedMain});
  ASSERT_EQ(platform.InstallConfigurationTable(sim::kRomLayoutGuid, layout.data()), EFI_SUCCESS);
  auto early = Volume(kMainFv);
  ASSERT_EQ(early->Publish(), EFI_SUCCESS);  // before the driver: seen through the first signal
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  EXPECT_TRUE(IsInTrustedFvList(early->Handle()));
  std::vector<std::unique_ptr<FirmwareVolume>> volumes;
  for (UINT32 i = 0; i < 11; ++i) {
    // Distinct paths: a core refuses a second handle with the same device path.
    volumes.push_back(
        Volume(kMainFv, FvPathKind::Named, nullptr, sim::DevicePathBuilder().PciRoot(i + 1).Build()));
    ASSERT_EQ(volumes.back()->Publish(), EFI_SUCCESS);
  }
  // The early volume and the eleven new ones make 12. A capacity of 20 leaves eight free slots, so
  // the list grows in blocks and not by one entry at a time.
  EXPECT_EQ(gTrustedFv.TrustedFvCount, 12u);
  EXPECT_EQ(gTrustedFv.TrustedFvCapacity, 20u);
  // Entries stored before the list grew must still be found, so growing has to carry the old ones
  // over.
  for (auto &v : volumes) EXPECT_TRUE(IsInTrustedFvList(v->Handle()));

  SignalGroup(READY_TO_BOOT_EVENT_GROUP_GUID);
  auto late = Volume(kMainFv, FvPathKind::Named, nullptr, sim::DevicePathBuilder().PciRoot(99).Build());
  ASSERT_EQ(late->Publish(), EFI_SUCCESS);
  EXPECT_FALSE(IsInTrustedFvList(late->Handle()));
  // ClassifyImage goes by the tracked list and not by a fresh IsTrustedFv, so an image from a
  // volume that appears this late is of unknown origin although the layout trusts the volume.
  EXPECT_EQ(ClassifyImage(sim::AsDevicePath(late->FilePath(kImageFile))), OriginUnknown);
  EXPECT_TRUE(IsTrustedFv(late->Handle()));  // trusted by the layout, but no longer tracked
}

}  // namespace
