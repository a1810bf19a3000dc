// The options the operating systems' installers write, made by libefiboot (the library of
// efibootmgr, which Debian's and Fedora's installers call), through the option-order policies
// of two boots: nothing the OS wrote is duplicated, lost or moved, and the second boot rewrites
// every variable with the bytes it already had.
#include <gtest/gtest.h>

#include "boot_manager/core/load_options/load_option_state.h"
#include "boot_manager/platform/option_order/new_option_paths.h"
#include "platform_sim/variables/variable_store.h"
#include "tests/boot_manager/core/load_options/efiboot_peer.h"
#include "tests/boot_manager/core/load_options/load_option_step_fixture.h"

namespace {

using load_option_test::Bytes;

const uint8_t kEspGuid[16] = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                              0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};
const uint8_t kMac[6] = {0x52, 0x54, 0x00, 0xAB, 0xCD, 0xEF};
const EFI_GUID kDefaultBootOrderGuid =
    FW_GUID(0x45CF35F6, 0x0D6E, 0x4D04, 0x85, 0x6A, 0x03, 0x70, 0xA5, 0xB1, 0x6F, 0x53);

class OptionOrderEfibootTest : public LoadOptionStepTest {
 protected:
  void TearDown() override {
    ForgetNewOptions(&gNewOptionPaths);
    LoadOptionStepTest::TearDown();
  }

  // One boot: the policies between reading the options and writing them back, with every
  // option's device present.
  void Boot() {
    RunSteps(44, 57);
    for (BootOptionNode *n = gLoadOptions.BootOptions.Head; n != nullptr; n = n->Next)
      n->DeviceHandle = driverImage;
    gLoadOptions.OptionsMatchedToDevices = TRUE;
    // Not step 59: it renames the firmware's options after the devices they were matched with,
    // and the stand-in handle is none of them.
    RunStep(58);
    RunSteps(60, 69);
    FreeOptionList();
  }

  std::optional<Bytes> DefaultBootOrder() {
    const sim::Variable *v = platform.Variables().Find(u"DefaultBootOrder", kDefaultBootOrderGuid);
    if (v == nullptr) return std::nullopt;
    return v->data;
  }
};

TEST_F(OptionOrderEfibootTest, DistributionsOptionsKeepTheirPlaceAndTheirBytes) {
  const Bytes windowsData = {'W', 0, 'I', 0, 'N', 0, 'D', 0, 'O', 0, 'W', 0, 'S', 0, 0, 0};
  // As the installers leave them: Fedora last installed and first, Debian, Windows, then the
  // firmware's network option.
  const Bytes fedora = efiboot_peer::CreateLoadOption(
      1, efiboot_peer::HardDiskFile(1, 2048, 1228800, kEspGuid, "\\EFI\\fedora\\shimx64.efi"), "Fedora", {});
  const Bytes debian = efiboot_peer::CreateLoadOption(
      1, efiboot_peer::HardDiskFile(1, 2048, 1228800, kEspGuid, "\\EFI\\debian\\shimx64.efi"), "debian", {});
  const Bytes windows = efiboot_peer::CreateLoadOption(
      1, efiboot_peer::HardDiskFile(1, 2048, 1228800, kEspGuid, "\\EFI\\Microsoft\\Boot\\bootmgfw.efi"),
      "Windows Boot Manager", windowsData);
  const Bytes pxe = efiboot_peer::CreateLoadOption(1, efiboot_peer::PciMac(kMac), "UEFI: PXE IPv4",
                                                   load_option_test::FirmwarePrefix());
  Put(u"Boot0003", fedora);
  Put(u"Boot0001", debian);
  Put(u"Boot0000", windows);
  Put(u"Boot0002", pxe);
  PutBootOrder({3, 1, 0, 2});

  for (int boot = 1; boot <= 3; ++boot) {
    SCOPED_TRACE(testing::Message() << "boot " << boot);
    TakeWrites();
    Boot();
    const std::vector<std::string> writes = TakeWrites();
    for (const std::string &w : writes)
      if (boot > 1 || w != "created DefaultBootOrder") EXPECT_EQ(w.rfind("unchanged", 0), 0u) << w;
    EXPECT_EQ(BootOrder(), (std::vector<UINT16>{3, 1, 0, 2}));
    EXPECT_EQ(Get(u"Boot0003"), fedora);
    EXPECT_EQ(Get(u"Boot0001"), debian);
    EXPECT_EQ(Get(u"Boot0000"), windows);
    EXPECT_EQ(Get(u"Boot0002"), pxe);
    // The hard-drive options in their order, then the network one.
    EXPECT_EQ(DefaultBootOrder(), (Bytes{3, 0, 1, 0, 0, 0, 2, 0}));
    EXPECT_EQ(efiboot_peer::DecodeLoadOption(*Get(u"Boot0000")).optionalData, windowsData);
  }
}

}  // namespace
