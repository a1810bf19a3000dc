// Calls a real core would reject or be corrupted by: each one fails with the status UEFI gives
// it and leaves one line in the misuse log naming the service.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "boot_fixture.h"
#include "firmware_support/uefi/protocols/driver_binding.h"

namespace sim::test {
namespace {

using MisuseTest = BootTest;

// A bus driver whose Stop says it destroyed the children it was handed, and did not.
struct ForgetfulBusDriver {
  // The protocol interface the core calls through; its address is installed on the binding handle,
  // so the struct must stay at one address while that installation exists.
  EFI_DRIVER_BINDING_PROTOCOL binding;
  // Both start null and are filled by InstallProtocolInterface, which creates a handle when it is
  // given a null one.
  EFI_HANDLE controller, child;
};
// Gives the callbacks below access to the driver's handles. DisconnectLeavingAChild must set it
// before connecting, because Supported and Start dereference it without a null check.
ForgetfulBusDriver *gForgetful = nullptr;
EFI_STATUS EFIAPI ForgetfulSupported(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE controller,
                                     EFI_DEVICE_PATH_PROTOCOL *) {
  // Accepting a single handle keeps the driver off whatever else is in the handle database.
  return controller == gForgetful->controller ? EFI_SUCCESS : EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ForgetfulStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE controller,
                                 EFI_DEVICE_PATH_PROTOCOL *) {
  EFI_BOOT_SERVICES *bs = Platform::Current().BootServices();
  void *interface = nullptr;
  // The BY_DRIVER open records this driver as managing the controller, which is how
  // DisconnectController later knows to call its Stop.
  bs->OpenProtocol(controller, &kProtocolA, &interface, This->DriverBindingHandle, controller,
                   EFI_OPEN_PROTOCOL_BY_DRIVER);
  bs->InstallProtocolInterface(&gForgetful->child, &kProtocolB, EFI_NATIVE_INTERFACE, nullptr);
  // The BY_CHILD_CONTROLLER open is what makes the new handle a child of the controller in the
  // core's records. Without it Stop would not be handed a child, and there would be nothing to
  // leave behind.
  return bs->OpenProtocol(controller, &kProtocolA, &interface, This->DriverBindingHandle, gForgetful->child,
                          EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
}
EFI_STATUS EFIAPI ForgetfulStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE controller, UINTN count,
                                EFI_HANDLE *) {
  // UEFI stops a bus driver in two steps: first with the children to destroy, then with a count of
  // zero to let go of the controller itself. The second step is done properly here, so the child
  // is the one thing out of order.
  if (count == 0)
    return Platform::Current().BootServices()->CloseProtocol(controller, &kProtocolA,
                                                             This->DriverBindingHandle, controller);
  // Reached with a nonzero count: success is reported while the child keeps its protocol and the
  // BY_CHILD_CONTROLLER open stays in place.
  return EFI_SUCCESS;
}

// Builds a controller and a driver for it, connects them, and returns the status of the
// disconnect. That status is EFI_SUCCESS even though a child remains, so the log line is the
// evidence of the misuse.
EFI_STATUS DisconnectLeavingAChild(EFI_BOOT_SERVICES *bs) {
  // Static because the core keeps the address of the binding after this function returns.
  static ForgetfulBusDriver driver;
  // Assigning afresh sets both handles back to null, so the installs below create new handles
  // instead of adding to those of an earlier call.
  driver = {{ForgetfulSupported, ForgetfulStart, ForgetfulStop, 0x10, nullptr, nullptr}, nullptr, nullptr};
  gForgetful = &driver;
  bs->InstallProtocolInterface(&driver.controller, &kProtocolA, EFI_NATIVE_INTERFACE, nullptr);
  EFI_HANDLE binding = nullptr;
  bs->InstallProtocolInterface(&binding, &EFI_DRIVER_BINDING_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                               &driver.binding);
  // The handle exists only after the install above, yet Start and Stop pass it as the agent of
  // their opens and closes, so it has to be stored before ConnectController runs.
  driver.binding.ImageHandle = driver.binding.DriverBindingHandle = binding;
  bs->ConnectController(driver.controller, nullptr, nullptr, FALSE);
  // A null driver and a null child ask for all drivers and all children of the controller to be
  // stopped.
  return bs->DisconnectController(driver.controller, nullptr, nullptr);
}

// Runs a table of small scenarios against one machine. The preparatory calls within a scenario
// must be valid, since exactly one log line is allowed per case.
TEST_F(MisuseTest, EachMisuseIsRefusedAndLogged) {
  struct Case {
    const char *what;
    std::function<EFI_STATUS(EFI_BOOT_SERVICES *)> call;
    EFI_STATUS expected;
    const char *logged;  // expected start of the log line
  };
  // Its address is valid memory the core did not hand out, so it serves as a pool block, a handle,
  // an event and an image that are none of these.
  int onStack = 0;
  const Case cases[] = {
      {"pool block freed twice",
       [](EFI_BOOT_SERVICES *bs) {
         void *block = nullptr;
         bs->AllocatePool(EfiBootServicesData, 32, &block);
         bs->FreePool(block);
         return bs->FreePool(block);
       },
       EFI_INVALID_PARAMETER, "FreePool: block already freed"},
      {"foreign pointer freed", [&](EFI_BOOT_SERVICES *bs) { return bs->FreePool(&onStack); },
       EFI_INVALID_PARAMETER, "FreePool: not a pool block"},
      {"pages freed as pool",
       [](EFI_BOOT_SERVICES *bs) {
         // Page allocations come back as a physical address, which is cast to a pointer to offer
         // it to the pool's free service.
         EFI_PHYSICAL_ADDRESS pages = 0;
         bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &pages);
         return bs->FreePool(reinterpret_cast<void *>(pages));
       },
       EFI_INVALID_PARAMETER, "FreePool: page memory"},
      {"pages never allocated", [](EFI_BOOT_SERVICES *bs) { return bs->FreePages(0x1000, 1); }, EFI_NOT_FOUND,
       "FreePages: not allocated"},
      {"bogus handle",
       [&](EFI_BOOT_SERVICES *bs) {
         // The expected line names OpenProtocol although the call is HandleProtocol: the log
         // reports the service under which the check is made.
         void *interface;
         return bs->HandleProtocol(&onStack, &kProtocolA, &interface);
       },
       EFI_INVALID_PARAMETER, "OpenProtocol: Handle is not a handle"},
      {"handle used after it disappeared",
       [](EFI_BOOT_SERVICES *bs) {
         EFI_HANDLE handle = nullptr;
         bs->InstallProtocolInterface(&handle, &kProtocolA, EFI_NATIVE_INTERFACE, nullptr);
         // Removing the last protocol destroys the handle, but the local variable keeps the old
         // non-null value. The next install therefore asks to extend an existing handle rather
         // than to create one.
         bs->UninstallProtocolInterface(handle, &kProtocolA, nullptr);
         return bs->InstallProtocolInterface(&handle, &kProtocolB, EFI_NATIVE_INTERFACE, nullptr);
       },
       EFI_INVALID_PARAMETER, "InstallProtocolInterface: Handle no longer exists"},
      {"event closed twice",
       [](EFI_BOOT_SERVICES *bs) {
         EFI_EVENT event = nullptr;
         bs->CreateEvent(0, 0, nullptr, nullptr, &event);
         bs->CloseEvent(event);
         return bs->CloseEvent(event);
       },
       EFI_INVALID_PARAMETER, "CloseEvent: event already closed"},
      {"bogus event", [&](EFI_BOOT_SERVICES *bs) { return bs->SignalEvent(&onStack); }, EFI_INVALID_PARAMETER,
       "SignalEvent: not an event"},
      {"bogus parent image",
       [&](EFI_BOOT_SERVICES *bs) {
         EFI_HANDLE image = nullptr;
         // A non-null source of nonzero size keeps the buffer arguments plausible, leaving the
         // parent handle as the argument to be refused.
         UINT8 byte = 0;
         return bs->LoadImage(FALSE, &onStack, nullptr, &byte, 1, &image);
       },
       EFI_INVALID_PARAMETER, "LoadImage: ParentImageHandle"},
      {"bogus controller",
       [&](EFI_BOOT_SERVICES *bs) { return bs->ConnectController(&onStack, nullptr, nullptr, TRUE); },
       EFI_INVALID_PARAMETER, "ConnectController: ControllerHandle"},
      {"protocol closed twice",
       [](EFI_BOOT_SERVICES *bs) {
         // Two separate handles are needed, because an open is recorded on one handle in the name
         // of an agent, which must itself be a real handle.
         EFI_HANDLE handle = nullptr, agent = nullptr;
         bs->InstallProtocolInterface(&handle, &kProtocolA, EFI_NATIVE_INTERFACE, nullptr);
         bs->InstallProtocolInterface(&agent, &kProtocolB, EFI_NATIVE_INTERFACE, nullptr);
         void *interface = nullptr;
         bs->OpenProtocol(handle, &kProtocolA, &interface, agent, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
         bs->CloseProtocol(handle, &kProtocolA, agent, nullptr);
         // The first close removed the agent's open record, so this one finds no match. The
         // arguments are still valid, hence EFI_NOT_FOUND rather than EFI_INVALID_PARAMETER.
         return bs->CloseProtocol(handle, &kProtocolA, agent, nullptr);
       },
       EFI_NOT_FOUND, "CloseProtocol: handle #"},
      {"child left behind by Stop", [](EFI_BOOT_SERVICES *bs) { return DisconnectLeavingAChild(bs); },
       EFI_SUCCESS, "DisconnectController: the driver's Stop succeeded but left child handle #"},
  };
  ExpectMisuse();
  for (const Case &c : cases) {
    // The machine is shared by the cases, so lines of the previous one would otherwise spoil the
    // count of one.
    platform.Misuse().Clear();
    EXPECT_EQ(c.call(bs), c.expected) << c.what;
    // An ASSERT, because the next check indexes the first line and must not run on an empty log.
    ASSERT_EQ(platform.Misuse().Lines().size(), 1u) << c.what << "\n" << platform.Misuse().Text();
    // rfind with position 0 can match only at the start, so this is a prefix test; the object
    // number and other detail after the prefix are left open.
    EXPECT_EQ(platform.Misuse().Lines()[0].rfind(c.logged, 0), 0u)
        << c.what << ": " << platform.Misuse().Lines()[0];
  }
}

// What one machine logs for a fixed series of misuses, with the host addresses of the objects
// misused, which the log must not show: two runs of the same boot then log the same text.
struct MisuseRun {
  // The misuse lines first, then one "leak: " line for each allocation still outstanding.
  std::string text;
  std::vector<const void *> misused;
};

// Statuses are ignored here, as the wording of the log is what counts. The order of calls is part
// of the fixture: objects are numbered, so adding or moving a call may change the text, but
// equally in both runs.
MisuseRun MisuseOnAFreshMachine() {
  Platform machine;
  EFI_BOOT_SERVICES *bs = machine.BootServices();
  MisuseRun run;
  int onStack = 0;
  run.misused.push_back(&onStack);

  EFI_HANDLE gone = nullptr;
  bs->InstallProtocolInterface(&gone, &kProtocolA, EFI_NATIVE_INTERFACE, nullptr);
  bs->UninstallProtocolInterface(gone, &kProtocolA, nullptr);
  // The variable still holds the destroyed handle, so this is a use after disappearance and not a
  // request for a new handle.
  bs->InstallProtocolInterface(&gone, &kProtocolB, EFI_NATIVE_INTERFACE, nullptr);
  void *interface = nullptr;
  bs->HandleProtocol(&onStack, &kProtocolA, &interface);
  EFI_HANDLE notAnImage = nullptr;
  bs->InstallProtocolInterface(&notAnImage, &kProtocolA, EFI_NATIVE_INTERFACE, nullptr);
  // A live handle that carries no loaded image, in contrast to the next call, whose argument is
  // not a handle at all.
  bs->StartImage(notAnImage, nullptr, nullptr);
  bs->UnloadImage(&onStack);
  run.misused.insert(run.misused.end(), {gone, notAnImage});

  EFI_EVENT event = nullptr;
  bs->CreateEvent(0, 0, nullptr, nullptr, &event);
  bs->CloseEvent(event);
  bs->CloseEvent(event);
  bs->SignalEvent(&onStack);
  void *registration = nullptr;
  // The event was closed above; its stale value is used again to cover a service other than
  // CloseEvent.
  bs->RegisterProtocolNotify(&kProtocolA, event, &registration);
  bs->LocateProtocol(&kProtocolA, &onStack, &interface);
  run.misused.push_back(event);

  void *block = nullptr;
  bs->AllocatePool(EfiBootServicesData, 32, &block);
  bs->FreePool(block);
  bs->FreePool(block);
  bs->FreePool(&onStack);
  EFI_PHYSICAL_ADDRESS pages = 0;
  bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 2, &pages);
  bs->FreePool(reinterpret_cast<void *>(pages));
  // This free is valid. It sets up the following line, which returns the same two pages a second
  // time.
  bs->FreePages(pages, 2);
  bs->FreePages(pages, 2);
  run.misused.insert(run.misused.end(), {block, reinterpret_cast<void *>(pages)});

  // Left allocated: the leak lines are logged too.
  void *kept = nullptr;
  bs->AllocatePool(EfiBootServicesData, 48, &kept);
  EFI_PHYSICAL_ADDRESS keptPages = 0;
  bs->AllocatePages(AllocateAnyPages, EfiLoaderData, 1, &keptPages);
  run.misused.insert(run.misused.end(), {kept, reinterpret_cast<void *>(keptPages)});

  run.text = machine.Misuse().Text();
  // Leaks must be collected before the two frees below, or there would be nothing left to list.
  for (const std::string &line : machine.Leaks()) run.text += "leak: " + line + "\n";
  bs->FreePool(kept);
  bs->FreePages(keptPages, 1);
  return run;
}

TEST(MisuseLogTest, TwoMachinesLogTheSameMisuseInTheSameWords) {
  const MisuseRun first = MisuseOnAFreshMachine();
  const MisuseRun second = MisuseOnAFreshMachine();
  EXPECT_EQ(first.text, second.text);
  for (const MisuseRun *run : {&first, &second}) {
    // Addresses are checked in two spellings: %p commonly writes a prefix such as 0x, so a log
    // printing bare hex digits would slip past the first search but not the second.
    for (const void *p : run->misused) {
      char address[32];
      std::snprintf(address, sizeof address, "%p", p);
      EXPECT_EQ(run->text.find(address), std::string::npos) << address << " in\n" << run->text;
      std::snprintf(address, sizeof address, "%llx",
                    static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
      EXPECT_EQ(run->text.find(address), std::string::npos) << address << " in\n" << run->text;
    }
  }
  // Objects the machine made are named by their number.
  for (const char *name :
       {"no longer exists: handle #", "not an image handle: handle #", "event already closed: event #",
        "not an open event: event #", "leak: pool #", "leak: pages #"})
    EXPECT_NE(first.text.find(name), std::string::npos) << name << " not in\n" << first.text;
}

// Starts at TPL_APPLICATION, goes up to TPL_NOTIFY, then tries to "raise" to the lower
// TPL_CALLBACK. After the valid restore it tries to "restore" upwards to TPL_NOTIFY. Neither
// service returns an error status, so the current level and the log are what can be checked.
TEST_F(MisuseTest, TplMayOnlyBeRaisedAndRestoredInOrder) {
  ExpectMisuse();
  EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  bs->RaiseTPL(TPL_CALLBACK);
  EXPECT_EQ(platform.Events().CurrentTpl(), TPL_NOTIFY) << "a lowering RaiseTPL is ignored";
  bs->RestoreTPL(old);
  bs->RestoreTPL(TPL_NOTIFY);
  EXPECT_EQ(platform.Events().CurrentTpl(), TPL_APPLICATION) << "a raising RestoreTPL is ignored";
  ASSERT_EQ(platform.Misuse().Lines().size(), 2u);
  EXPECT_EQ(platform.Misuse().Lines()[0].rfind("RaiseTPL", 0), 0u);
  EXPECT_EQ(platform.Misuse().Lines()[1].rfind("RestoreTPL", 0), 0u);
}

// Returns at once and calls no service, so it can be started repeatedly and does not trip over the
// pointers the test sets to null.
EFI_STATUS EFIAPI EmptyEntry(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return EFI_SUCCESS;
}

// A loader may refuse tables whose header CRC does not match; the core checks all three each
// time an image starts, so a change made without resealing is caught where it happened.
TEST_F(MisuseTest, ImageStartChecksTheHeaderCrcOfEachServiceTable) {
  struct Case {
    const char *table;
    std::function<void()> change;
    std::function<void()> undo;
  };
  // The original values are saved before any change, because undo must restore the exact bytes for
  // the stored CRC to match again.
  const UINT32 revision = st->FirmwareRevision;
  auto *stall = bs->Stall;
  EFI_RUNTIME_SERVICES *rt = st->RuntimeServices;
  auto *getTime = rt->GetTime;
  const Case cases[] = {
      {"system table", [&] { st->FirmwareRevision = revision + 1; },
       [&] { st->FirmwareRevision = revision; }},
      {"boot services table", [&] { bs->Stall = nullptr; }, [&] { bs->Stall = stall; }},
      {"runtime services table", [&] { rt->GetTime = nullptr; }, [&] { rt->GetTime = getTime; }},
  };
  NativeImage image = platform.RegisterNativeImage("Checked", EmptyEntry);
  // A start with untouched tables is the control: it shows that later lines come from the changes
  // and not from the image.
  ASSERT_EQ(platform.LoadAndStart(image.buffer), EFI_SUCCESS);
  EXPECT_TRUE(platform.Misuse().Empty()) << "the tables start sealed:\n" << platform.Misuse().Text();
  ExpectMisuse();
  for (const Case &c : cases) {
    platform.Misuse().Clear();
    c.change();
    EXPECT_EQ(platform.LoadAndStart(image.buffer), EFI_SUCCESS) << c.table << ": the image still runs";
    // The second start shows that a mismatch is reported again and not just the first time, which
    // gives the two lines expected below.
    EXPECT_EQ(platform.LoadAndStart(image.buffer), EFI_SUCCESS);
    // Undone before the assertion, so that even a failing case leaves the tables in their original
    // state.
    c.undo();
    ASSERT_EQ(platform.Misuse().Lines().size(), 2u) << c.table << ": reported at each start\n"
                                                    << platform.Misuse().Text();
    const std::string &line = platform.Misuse().Lines()[0];
    EXPECT_EQ(line.rfind(std::string("StartImage: ") + c.table + " header CRC32", 0), 0u) << line;
    EXPECT_NE(line.find("when Checked starts"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace sim::test
