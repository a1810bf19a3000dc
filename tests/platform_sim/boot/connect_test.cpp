// ConnectController/DisconnectController over test driver bindings, and the security check a
// PI core makes before connecting.
#include <memory>
#include <string>
#include <vector>

#include "boot_fixture.h"
#include "firmware_support/uefi/protocols/driver_binding.h"
#include "firmware_support/uefi/protocols/security.h"
#include "platform_sim/boot/device_path_bytes.h"

namespace sim::test {
namespace {

// Drives ConnectController and DisconnectController through the boot services, with fake drivers
// whose Supported, Start and Stop open and close protocols as UEFI drivers do. The tests register
// drivers and a controller through the fixture, connect or disconnect, then compare the log of
// Start and Stop calls kept in this global, which SetUp empties before each test. Supported calls
// are not logged here, so the test of asking order reads the connector's own call record. The last
// test installs a security protocol and checks which paths it is shown and that its refusal keeps
// the driver from starting.
std::vector<std::string> gCalls;

// A bus driver: it takes `consumes` BY_DRIVER and, when `childNode` is set, creates one child
// with that node appended to the controller's path and protocol B.
struct TestDriver {
  EFI_DRIVER_BINDING_PROTOCOL binding;  // first: This is the driver
  std::string name;
  const EFI_GUID *consumes = nullptr;
  bool makesChild = false;
  // A child's device path protocol points straight at these bytes, so each path has its own
  // allocation that stays put when the vector grows.
  std::vector<std::unique_ptr<DevicePathBytes>> childPaths;
};

EFI_BOOT_SERVICES *Bs() {
  return Platform::Current().BootServices();
}

// Answers by trying the same BY_DRIVER open that Start will make, and passes on its status: a
// controller without the protocol, or one held by another driver, is declined.
EFI_STATUS EFIAPI DriverSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE controller,
                                  EFI_DEVICE_PATH_PROTOCOL *) {
  auto *driver = reinterpret_cast<TestDriver *>(This);
  void *interface = nullptr;
  EFI_STATUS status = Bs()->OpenProtocol(controller, driver->consumes, &interface, This->DriverBindingHandle,
                                         controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (status != EFI_SUCCESS) return status;
  // The trial open must not stay behind, or Start's own BY_DRIVER open would get
  // EFI_ALREADY_STARTED.
  Bs()->CloseProtocol(controller, driver->consumes, This->DriverBindingHandle, controller);
  return EFI_SUCCESS;
}

// Keeps the BY_DRIVER open on success, which is what marks the controller as managed by this
// driver. The call is logged before the open, so a Start that fails is logged too.
EFI_STATUS EFIAPI DriverStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE controller,
                              EFI_DEVICE_PATH_PROTOCOL *) {
  auto *driver = reinterpret_cast<TestDriver *>(This);
  gCalls.push_back(driver->name + ".Start");
  void *interface = nullptr;
  EFI_STATUS status = Bs()->OpenProtocol(controller, driver->consumes, &interface, This->DriverBindingHandle,
                                         controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (status != EFI_SUCCESS || !driver->makesChild) return status;
  void *parentPath = nullptr;
  Bs()->HandleProtocol(controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, &parentPath);
  // The size is read before the new path is added, so the first child gets Pci(0, 0). Stop does
  // not shrink the vector, so a child made by a later Start gets Pci(1, 0).
  driver->childPaths.push_back(std::make_unique<DevicePathBytes>(
      DevicePathBuilder()
          .Append(CopyDevicePath(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(parentPath)))
          .Pci(static_cast<UINT8>(driver->childPaths.size()), 0)
          .Build()));
  EFI_HANDLE child = nullptr;
  // The null child handle asks for a new handle. Of the two closing nulls the first is protocol
  // B's interface and the second ends the list.
  status = Bs()->InstallMultipleProtocolInterfaces(&child, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                   driver->childPaths.back()->data(), &kProtocolB, nullptr,
                                                   nullptr);
  if (status != EFI_SUCCESS) return status;
  // This open records the child as made by this driver on this controller; DisconnectController
  // passes the children recorded this way to Stop.
  return Bs()->OpenProtocol(controller, driver->consumes, &interface, This->DriverBindingHandle, child,
                            EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
}

// Called in two ways: with children it takes them down and keeps the controller, and with a count
// of 0 it releases the controller itself. The count in the log tells the two apart.
EFI_STATUS EFIAPI DriverStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE controller, UINTN count,
                             EFI_HANDLE *children) {
  auto *driver = reinterpret_cast<TestDriver *>(This);
  gCalls.push_back(driver->name + ".Stop(" + std::to_string(count) + ")");
  for (UINTN i = 0; i < count; ++i) {
    // The open names the child's handle, so it is closed while that handle still exists;
    // uninstalling both protocols below makes the handle disappear.
    Bs()->CloseProtocol(controller, driver->consumes, This->DriverBindingHandle, children[i]);
    void *path = nullptr;
    // An uninstall must name the very interface pointer that was installed, so the path is read
    // back from the child.
    Bs()->HandleProtocol(children[i], &EFI_DEVICE_PATH_PROTOCOL_GUID, &path);
    EFI_STATUS status = Bs()->UninstallMultipleProtocolInterfaces(children[i], &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                                  path, &kProtocolB, nullptr, nullptr);
    if (status != EFI_SUCCESS) return EFI_DEVICE_ERROR;
  }
  if (count == 0) Bs()->CloseProtocol(controller, driver->consumes, This->DriverBindingHandle, controller);
  return EFI_SUCCESS;
}

class ConnectTest : public BootTest {
 protected:
  void SetUp() override { gCalls.clear(); }
  TestDriver &AddDriver(const std::string &name, UINT32 version, const EFI_GUID &consumes, bool makesChild) {
    drivers_.push_back(std::make_unique<TestDriver>());
    TestDriver &d = *drivers_.back();
    d.binding =
        EFI_DRIVER_BINDING_PROTOCOL{DriverSupported, DriverStart, DriverStop, version, nullptr, nullptr};
    d.name = name;
    // Only the address is kept, so the GUID must outlive the driver.
    d.consumes = &consumes;
    d.makesChild = makesChild;
    EFI_HANDLE handle = nullptr;
    EXPECT_EQ(bs->InstallProtocolInterface(&handle, &EFI_DRIVER_BINDING_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                           &d.binding),
              EFI_SUCCESS);
    // The handle is known only after the install. Filling it in now still works because the
    // database holds a pointer to this binding, and it must happen before a connect, since the
    // callbacks pass DriverBindingHandle as their agent.
    d.binding.ImageHandle = handle;
    d.binding.DriverBindingHandle = handle;
    return d;
  }
  // Every controller would carry the same controllerPath_, and the database refuses a path it
  // already holds, so a test can add only one.
  EFI_HANDLE AddController() {
    EFI_HANDLE handle = nullptr;
    EXPECT_EQ(
        bs->InstallMultipleProtocolInterfaces(&handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, controllerPath_.data(),
                                              &kProtocolA, &controllerInterface_, nullptr),
        EFI_SUCCESS);
    return handle;
  }
  DevicePathBytes controllerPath_ = DevicePathBuilder().PciRoot(0).Pci(0x1C, 0).Build();
  int controllerInterface_ = 0;

 private:
  std::vector<std::unique_ptr<TestDriver>> drivers_;
};

TEST_F(ConnectTest, HighestVersionStartsAndRecursionReachesTheChildren) {
  AddDriver("low", 0x10, kProtocolA, false);
  AddDriver("bus", 0x20, kProtocolA, true);
  AddDriver("leaf", 0x10, kProtocolB, false);
  EFI_HANDLE controller = AddController();

  ASSERT_EQ(bs->ConnectController(controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  // bus (0x20) comes before low (0x10) and takes protocol A BY_DRIVER, which shuts low out. leaf
  // needs protocol B, which only the new child has.
  EXPECT_EQ(gCalls, (std::vector<std::string>{"bus.Start"}))
      << "low cannot share the controller; leaf not recursed";
  ASSERT_EQ(platform.Handles().ChildrenOf(controller).size(), 1u);

  EXPECT_EQ(bs->ConnectController(controller, nullptr, nullptr, FALSE), EFI_NOT_FOUND)
      << "nothing new to start";
  gCalls.clear();
  // The status speaks for the controller itself, where nothing new starts; recursion still goes on
  // to the child.
  ASSERT_EQ(bs->ConnectController(controller, nullptr, nullptr, TRUE), EFI_NOT_FOUND);
  EXPECT_EQ(gCalls, (std::vector<std::string>{"leaf.Start"})) << "the child is connected even so";
}

TEST_F(ConnectTest, TheCallersDriverListComesBeforeVersionOrder) {
  TestDriver &low = AddDriver("low", 0x10, kProtocolA, false);
  AddDriver("high", 0x20, kProtocolA, false);
  EFI_HANDLE controller = AddController();
  // A null handle ends the list. By version alone high (0x20) would win and then keep low out.
  EFI_HANDLE chosen[] = {low.binding.DriverBindingHandle, nullptr};
  ASSERT_EQ(bs->ConnectController(controller, chosen, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(gCalls, (std::vector<std::string>{"low.Start"}));
}

TEST_F(ConnectTest, DriversOfOneVersionAreAskedInTheOrderTheyWereInstalled) {
  std::vector<std::pair<EFI_HANDLE, std::string>> names;
  for (const auto &[name, version] : std::vector<std::pair<std::string, UINT32>>{
           {"a", 0x10}, {"b", 0x20}, {"c", 0x10}, {"d", 0x20}, {"e", 0x30}, {"f", 0x10}})
    names.emplace_back(AddDriver(name, version, kProtocolB, false).binding.DriverBindingHandle, name);
  EFI_HANDLE controller = AddController();  // carries A only: every driver declines
  ASSERT_EQ(bs->ConnectController(controller, nullptr, nullptr, FALSE), EFI_NOT_FOUND);
  std::string asked;
  // No driver starts here, so gCalls stays empty and the order comes from the connector's record
  // of Supported calls, matched by binding handle.
  for (const DriverCall &call : platform.Connector().Calls())
    for (const auto &[handle, name] : names)
      if (call.kind == DriverCall::Kind::Supported && call.driverBinding == handle) asked += name;
  // Version 0x30 gives e, 0x20 gives b and d, 0x10 gives a, c and f, each group in installation
  // order.
  EXPECT_EQ(asked, "ebdacf");
}

TEST_F(ConnectTest, DisconnectStopsChildrenFirstAndUninstallAsksTheDriverToLetGo) {
  AddDriver("bus", 0x20, kProtocolA, true);
  EFI_HANDLE controller = AddController();
  ASSERT_EQ(bs->ConnectController(controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EFI_HANDLE child = platform.Handles().ChildrenOf(controller).at(0);

  ASSERT_EQ(bs->DisconnectController(controller, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(gCalls, (std::vector<std::string>{"bus.Start", "bus.Stop(1)", "bus.Stop(0)"}));
  EXPECT_FALSE(platform.Handles().IsHandle(child));
  EXPECT_TRUE(platform.Handles().DriversOf(controller).empty());

  ASSERT_EQ(bs->ConnectController(controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  gCalls.clear();
  // bus holds A BY_DRIVER again, so the uninstall first has to disconnect it; only then can the
  // interface go.
  EXPECT_EQ(bs->UninstallProtocolInterface(controller, &kProtocolA, &controllerInterface_), EFI_SUCCESS);
  EXPECT_EQ(gCalls, (std::vector<std::string>{"bus.Stop(1)", "bus.Stop(0)"}));
}

TEST_F(ConnectTest, UninstallHeldByADriverThatWillNotLetGoIsDenied) {
  EFI_HANDLE controller = AddController();
  EFI_HANDLE agent = NewHandle(kProtocolB);  // no driver binding: cannot be stopped
  void *interface = nullptr;
  ASSERT_EQ(
      bs->OpenProtocol(controller, &kProtocolA, &interface, agent, controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
      EFI_SUCCESS);
  EXPECT_EQ(bs->UninstallProtocolInterface(controller, &kProtocolA, &controllerInterface_),
            EFI_ACCESS_DENIED);
  EXPECT_EQ(platform.Handles().Interface(controller, kProtocolA), &controllerInterface_);
}

// The installed protocol together with the answer it gives and what it was asked. The two vectors
// grow together, so equal indexes belong to one call.
struct SecurityCheck {
  EFI_SECURITY2_ARCH_PROTOCOL protocol;
  EFI_STATUS verdict;
  std::vector<DevicePathBytes> paths;
  std::vector<bool> hadBuffer;
};
SecurityCheck gCheck;

// Copies the path, because the pointer belongs to the caller and need not stay valid after the
// call.
EFI_STATUS EFIAPI CheckConnect(const EFI_SECURITY2_ARCH_PROTOCOL *, const EFI_DEVICE_PATH_PROTOCOL *path,
                               void *buffer, UINTN, BOOLEAN) {
  gCheck.paths.push_back(CopyDevicePath(path));
  gCheck.hadBuffer.push_back(buffer != nullptr);
  return gCheck.verdict;
}

TEST_F(ConnectTest, Security2AuthenticatesTheControllerPathBeforeAnyDriverIsAsked) {
  AddDriver("bus", 0x20, kProtocolA, false);
  EFI_HANDLE controller = AddController();
  gCheck = SecurityCheck{{CheckConnect}, EFI_SECURITY_VIOLATION, {}, {}};
  NewHandle(EFI_SECURITY2_ARCH_PROTOCOL_GUID, &gCheck.protocol);

  EXPECT_EQ(bs->ConnectController(controller, nullptr, nullptr, TRUE), EFI_SECURITY_VIOLATION);
  EXPECT_TRUE(gCalls.empty());
  // The installed protocol leads back to gCheck, so the new verdict counts from the next call
  // without a reinstall.
  gCheck.verdict = EFI_SUCCESS;
  DevicePathBytes remaining = DevicePathBuilder().Sata(1, 0xFFFF, 0).Build();
  EXPECT_EQ(bs->ConnectController(controller, nullptr, AsDevicePath(remaining), FALSE), EFI_SUCCESS);
  // One check for each ConnectController call: the refused one, then the allowed one.
  ASSERT_EQ(gCheck.paths.size(), 2u);
  EXPECT_EQ(gCheck.paths[0], controllerPath_);
  EXPECT_EQ(gCheck.paths[1], DevicePathBuilder().PciRoot(0).Pci(0x1C, 0).Sata(1, 0xFFFF, 0).Build())
      << "with the remaining path appended";
  EXPECT_EQ(gCheck.hadBuffer, (std::vector<bool>{false, false})) << "a connect has no file buffer";
}

}  // namespace
}  // namespace sim::test
