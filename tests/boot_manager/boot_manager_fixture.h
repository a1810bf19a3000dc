// A fresh simulated machine per test, the boot manager's driver entry run on it as the
// dispatcher would start it, and helpers to reach what it installed.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boot_manager/core/boot_manager_protocols.h"
#include "firmware_support/uefi/protocols/bds_arch.h"
#include "platform_sim/platform.h"

class BootManagerTest : public ::testing::Test {
 protected:
  // No misuse of the platform's services, and once the driver ran, no pool block of its image
  // left behind that it does not keep on purpose for the rest of the boot.
  void TearDown() override;

  // Loads and starts the boot manager as a native image; returns its entry's status.
  EFI_STATUS StartDriver();
  // StartDriver(), which must succeed, then the BDS phase through the installed protocol.
  void StartDriverAndRunBdsPhase();

  template <typename T>
  T *Locate(const EFI_GUID &guid) {
    void *iface = nullptr;
    if (EFI_ERROR(bs->LocateProtocol(&guid, nullptr, &iface))) return nullptr;
    return static_cast<T *>(iface);
  }

  // Whether some handle carries the protocol (its interface may be NULL, as markers' are).
  bool HasProtocol(const EFI_GUID &guid) {
    void *iface = nullptr;
    return bs->LocateProtocol(&guid, nullptr, &iface) == EFI_SUCCESS;
  }

  // A protocol interface on a handle of its own.
  EFI_HANDLE InstallOnNewHandle(const EFI_GUID &guid, void *iface);

  // Variables through the runtime services table, as the driver sees them.
  EFI_STATUS SetVariable(const std::u16string &name, const EFI_GUID &guid, UINT32 attributes,
                         const std::vector<UINT8> &data);
  // Attributes and data; status NOT_FOUND leaves both empty.
  EFI_STATUS GetVariable(const std::u16string &name, const EFI_GUID &guid, UINT32 *attributes,
                         std::vector<UINT8> *data);

  // Pool blocks of the boot manager's image that it does not keep on purpose, one line each;
  // once WatchPoolOfCallsFromTests() ran, also the blocks taken since then while no image was
  // running (a test calling into the boot manager directly, as the step fixture does).
  std::vector<std::string> LeakedPoolBlocks();
  void WatchPoolOfCallsFromTests();

  sim::Platform platform;
  EFI_SYSTEM_TABLE *st = platform.SystemTable();
  EFI_BOOT_SERVICES *bs = platform.BootServices();
  EFI_RUNTIME_SERVICES *rt = platform.RuntimeServicesTable();
  EFI_HANDLE driverImage = nullptr;

 private:
  bool watchCorePool_ = false;
  std::vector<const void *> corePoolAtWatch_;
};
