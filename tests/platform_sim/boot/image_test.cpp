// LoadImage/StartImage/Exit/UnloadImage with native images, and the security protocols
// consulted as a PI core does.
#include <vector>

#include "boot_fixture.h"
#include "firmware_support/uefi/protocols/loaded_image.h"
#include "firmware_support/uefi/protocols/security.h"
#include "platform_sim/boot/device_path_bytes.h"

namespace sim::test {
namespace {

// What the image entry points saw; reset by each test.
struct EntrySeen {
  int runs = 0;
  EFI_HANDLE image = nullptr;
  EFI_SYSTEM_TABLE *systemTable = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL loaded{};
  DevicePathBytes filePath;  // copied: an application's loaded image goes when it returns
  EFI_STATUS result = EFI_SUCCESS;
};
EntrySeen gSeen;

// Copying the protocol structure is shallow: its FilePath still points at memory tied to the
// loaded image. The path bytes are therefore copied as well while the image is running, so a test
// can compare them after StartImage has returned. The status handed back is gSeen.result, which is
// EFI_SUCCESS after a reset.
EFI_STATUS EFIAPI RecordingEntry(EFI_HANDLE image, EFI_SYSTEM_TABLE *systemTable) {
  ++gSeen.runs;
  gSeen.image = image;
  gSeen.systemTable = systemTable;
  void *loaded = nullptr;
  if (systemTable->BootServices->HandleProtocol(image, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &loaded) ==
      EFI_SUCCESS)
    gSeen.loaded = *static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(loaded);
  gSeen.filePath = CopyDevicePath(gSeen.loaded.FilePath);
  return gSeen.result;
}

// Ends the image from inside through Exit, handing over 8 bytes of pool as exit data. A successful
// Exit does not come back to its caller, so the lines after it run only when it failed, and then
// they fail the test. The bytes are left unfilled because the test looks at their size and frees
// them, but does not read them.
EFI_STATUS EFIAPI ExitingEntry(EFI_HANDLE image, EFI_SYSTEM_TABLE *systemTable) {
  ++gSeen.runs;
  void *data = nullptr;
  systemTable->BootServices->AllocatePool(EfiBootServicesData, 8, &data);
  systemTable->BootServices->Exit(image, EFI_ABORTED, 8, static_cast<CHAR16 *>(data));
  ADD_FAILURE() << "Exit returned";
  return EFI_SUCCESS;
}

// A Security2 protocol whose verdict the test sets; it remembers its arguments.
struct Security2Stub {
  EFI_SECURITY2_ARCH_PROTOCOL protocol;
  EFI_STATUS verdict = EFI_SUCCESS;
  int calls = 0;
  DevicePathBytes path;
  const void *buffer = nullptr;
  UINTN size = 0;
  BOOLEAN bootPolicy = FALSE;
};
// Global because the core calls the stub through a plain function pointer. The installed interface
// is the address of its protocol member, so a test can change the verdict between calls without
// installing anything again.
Security2Stub gSecurity2;

// The path is copied because it belongs to the caller and is compared after the call; a null path
// is recorded as empty bytes. The buffer is kept only as an address, to be checked against null
// and not read later.
EFI_STATUS EFIAPI StubFileAuthentication(const EFI_SECURITY2_ARCH_PROTOCOL *,
                                         const EFI_DEVICE_PATH_PROTOCOL *path, void *buffer, UINTN size,
                                         BOOLEAN bootPolicy) {
  ++gSecurity2.calls;
  gSecurity2.path = path == nullptr ? DevicePathBytes{} : CopyDevicePath(path);
  gSecurity2.buffer = buffer;
  gSecurity2.size = size;
  gSecurity2.bootPolicy = bootPolicy;
  return gSecurity2.verdict;
}

class ImageTest : public BootTest {
 protected:
  void SetUp() override {
    gSeen = EntrySeen{};
    gSecurity2 = Security2Stub{};
    // Has to follow the reset above, which leaves the function pointer null.
    gSecurity2.protocol.FileAuthentication = StubFileAuthentication;
  }
  // Only tests that call this have their loads judged by the stub. The null handle asks for a new
  // one to carry the protocol.
  void InstallSecurity2() {
    EFI_HANDLE handle = nullptr;
    ASSERT_EQ(bs->InstallProtocolInterface(&handle, &EFI_SECURITY2_ARCH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                           &gSecurity2.protocol),
              EFI_SUCCESS);
  }
  // Passes no source buffer, so the core has to find the file through the device path. The core's
  // own image is the parent, which the loaded image protocol later reports as ParentHandle.
  EFI_STATUS Load(const NativeImage &image, EFI_HANDLE *handle, BOOLEAN bootPolicy = FALSE) {
    DevicePathBytes path = image.path;
    return bs->LoadImage(bootPolicy, platform.CoreImageHandle(), AsDevicePath(path), nullptr, 0, handle);
  }
};

TEST_F(ImageTest, LoadedImageProtocolTakesItsMemoryTypesFromTheSubsystem) {
  struct Case {
    UINT16 subsystem;
    EFI_MEMORY_TYPE code, data;
  };
  const Case cases[] = {{kSubsystemApplication, EfiLoaderCode, EfiLoaderData},
                        {kSubsystemBootServiceDriver, EfiBootServicesCode, EfiBootServicesData},
                        {kSubsystemRuntimeDriver, EfiRuntimeServicesCode, EfiRuntimeServicesData}};
  for (const Case &c : cases) {
    // Each round expects exactly one run, so the count and the recorded protocol must not carry
    // over from the previous subsystem.
    gSeen = EntrySeen{};
    NativeImage image =
        platform.RegisterNativeImage("Image" + std::to_string(c.subsystem), RecordingEntry, c.subsystem);
    // Usage is read before the load and compared as a difference, since pages of this type may
    // already be in use.
    UINT64 codePages = platform.Memory().Usage(c.code).pages;
    EFI_HANDLE handle = nullptr;
    ASSERT_EQ(Load(image, &handle), EFI_SUCCESS);
    EXPECT_GT(platform.Memory().Usage(c.code).pages, codePages)
        << "the image occupies pages of its code type";
    ASSERT_EQ(bs->StartImage(handle, nullptr, nullptr), EFI_SUCCESS);
    ASSERT_EQ(gSeen.runs, 1);
    EXPECT_EQ(gSeen.image, handle);
    EXPECT_EQ(gSeen.systemTable, st);
    EXPECT_EQ(gSeen.loaded.ImageCodeType, c.code);
    EXPECT_EQ(gSeen.loaded.ImageDataType, c.data);
    EXPECT_EQ(gSeen.loaded.ParentHandle, platform.CoreImageHandle());
    EXPECT_EQ(gSeen.loaded.ImageSize, image.buffer.size());
    EXPECT_EQ(gSeen.filePath, image.path) << "no device handle: the whole path";
    // The two driver subsystems keep their handle after a successful return, while the
    // application's is already gone here. That is why the checks above use what the entry recorded
    // and do not ask the handle again.
    EXPECT_EQ(platform.Handles().IsHandle(handle), c.subsystem != kSubsystemApplication)
        << "an application is unloaded when it returns";
  }
}

TEST_F(ImageTest, Security2VerdictDecidesWhetherTheImageLoadsAndStarts) {
  struct Case {
    EFI_STATUS verdict;
    EFI_STATUS load;
    bool handleKept;
    EFI_STATUS start;
  };
  // A security violation still yields a handle, but StartImage refuses it with the same status and
  // the entry does not run. Access denied yields no handle at all, so that case ends before
  // StartImage is reached.
  const Case cases[] = {
      {EFI_SUCCESS, EFI_SUCCESS, true, EFI_SUCCESS},
      {EFI_SECURITY_VIOLATION, EFI_SECURITY_VIOLATION, true, EFI_SECURITY_VIOLATION},  // deferred
      {EFI_ACCESS_DENIED, EFI_ACCESS_DENIED, false, EFI_INVALID_PARAMETER},
  };
  InstallSecurity2();
  NativeImage image = platform.RegisterNativeImage("Guarded", RecordingEntry);
  for (const Case &c : cases) {
    gSeen = EntrySeen{};
    gSecurity2.verdict = c.verdict;
    gSecurity2.calls = 0;
    // Counted anew in each round, so an image left by an earlier case does not matter: a kept
    // handle must add exactly one, a refused load nothing.
    size_t imagesBefore = platform.Handles().HandlesWith(EFI_LOADED_IMAGE_PROTOCOL_GUID).size();
    EFI_HANDLE handle = nullptr;
    ASSERT_EQ(Load(image, &handle, TRUE), c.load);
    EXPECT_EQ(gSecurity2.calls, 1);
    EXPECT_EQ(gSecurity2.path, image.path);
    EXPECT_EQ(gSecurity2.size, image.buffer.size()) << "the file buffer is authenticated";
    EXPECT_NE(gSecurity2.buffer, nullptr);
    EXPECT_EQ(gSecurity2.bootPolicy, TRUE);
    EXPECT_EQ(handle != nullptr, c.handleKept);
    EXPECT_EQ(platform.Handles().HandlesWith(EFI_LOADED_IMAGE_PROTOCOL_GUID).size(),
              imagesBefore + (c.handleKept ? 1 : 0));
    if (!c.handleKept) continue;
    EXPECT_EQ(bs->StartImage(handle, nullptr, nullptr), c.start);
    EXPECT_EQ(gSeen.runs, c.start == EFI_SUCCESS ? 1 : 0);
    if (c.start != EFI_SUCCESS)
      EXPECT_EQ(bs->UnloadImage(handle), EFI_SUCCESS) << "a deferred image can be unloaded";
  }
}

// The observer of the core's security calls sees each one the core makes, from LoadImage and
// ConnectController, with its arguments and the member's own verdict, in order.
EFI_STATUS gStateVerdict = EFI_SUCCESS;
int gStateCalls = 0;
// Counts the call and answers with the chosen verdict. It does not keep its arguments, because the
// observer's record is what the test checks them by.
EFI_STATUS EFIAPI StubFileAuthenticationState(const EFI_SECURITY_ARCH_PROTOCOL *, UINT32,
                                              const EFI_DEVICE_PATH_PROTOCOL *) {
  ++gStateCalls;
  return gStateVerdict;
}

TEST_F(ImageTest, SecurityObserverSeesEveryCallTheCoreMakes) {
  using Request = SecurityCall::Request;
  // One observer record in comparable form. The buffer is reduced to whether there was one, as its
  // address cannot be predicted, and the defaulted equality lets whole lists of records be
  // compared in order.
  struct Seen {
    Request request;
    DevicePathBytes path;
    bool buffer;
    UINTN size;
    BOOLEAN bootPolicy;
    UINT32 authenticationStatus;
    EFI_STATUS status;
    bool operator==(const Seen &) const = default;
  };
  std::vector<Seen> seen;
  // Paths are copied because the call record only points at them. The lambda refers to the local
  // list, so it must not be called once the test body has ended; the observer is replaced near the
  // end of the test.
  platform.Images().Security().SetObserver([&](const SecurityCall &call) {
    seen.push_back({call.request, call.path == nullptr ? DevicePathBytes{} : CopyDevicePath(call.path),
                    call.buffer != nullptr, call.bufferSize, call.bootPolicy, call.authenticationStatus,
                    call.status});
  });
  InstallSecurity2();
  EFI_SECURITY_ARCH_PROTOCOL security{StubFileAuthenticationState};
  NewHandle(EFI_SECURITY_ARCH_PROTOCOL_GUID, &security);

  NativeImage plain = platform.RegisterNativeImage("Plain", RecordingEntry);
  const std::vector<UINT8> volumeBytes = MakeNativeImage(kSubsystemBootServiceDriver, 1);
  DevicePathBytes volumeFile = DevicePathBuilder().FvFile(kProtocolB).Build();
  // The 0x2 given with the file is the authentication status expected back in the second record of
  // the volume cases, which shows that it travels from the file to the state call.
  platform.AddFile(volumeFile, volumeBytes, 0x2, true);
  const DevicePathBytes controllerPath = DevicePathBuilder().PciRoot(0).Pci(0x1F, 3).Build();
  EFI_HANDLE controller =
      NewHandle(EFI_DEVICE_PATH_PROTOCOL_GUID, const_cast<UINT8 *>(controllerPath.data()));

  enum class Action { kLoadPlain, kLoadFromVolume, kConnect };
  struct Case {
    const char *what;
    Action action;
    EFI_STATUS verdict2, verdictState;
    std::vector<Seen> expected;
  };
  const UINTN plainSize = plain.buffer.size(), volumeSize = volumeBytes.size();
  // Only load records carry a buffer and a size. A file from the volume is asked about twice when
  // Security2 accepts it: with success from Security2 and a violation from the state stub, two
  // records are expected and LoadImage returns the violation, the last verdict. If Security2
  // already defers the file, the second question is not asked and one record remains.
  const std::vector<Case> cases = {
      {"load, boot policy",
       Action::kLoadPlain,
       EFI_SUCCESS,
       EFI_SUCCESS,
       {{Request::kLoad, plain.path, true, plainSize, TRUE, 0, EFI_SUCCESS}}},
      {"load refused",
       Action::kLoadPlain,
       EFI_ACCESS_DENIED,
       EFI_SUCCESS,
       {{Request::kLoad, plain.path, true, plainSize, TRUE, 0, EFI_ACCESS_DENIED}}},
      {"volume file: then its authentication state",
       Action::kLoadFromVolume,
       EFI_SUCCESS,
       EFI_SECURITY_VIOLATION,
       {{Request::kLoad, volumeFile, true, volumeSize, FALSE, 0, EFI_SUCCESS},
        {Request::kAuthenticationState, volumeFile, false, 0, FALSE, 0x2, EFI_SECURITY_VIOLATION}}},
      {"volume file deferred by Security2: no state asked",
       Action::kLoadFromVolume,
       EFI_SECURITY_VIOLATION,
       EFI_SUCCESS,
       {{Request::kLoad, volumeFile, true, volumeSize, FALSE, 0, EFI_SECURITY_VIOLATION}}},
      {"connect",
       Action::kConnect,
       EFI_ACCESS_DENIED,
       EFI_SUCCESS,
       {{Request::kConnect, controllerPath, false, 0, FALSE, 0, EFI_ACCESS_DENIED}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    seen.clear();
    gSecurity2.verdict = c.verdict2;
    gStateVerdict = c.verdictState;
    // Both counters restart with the list, so that their sum can be compared with the number of
    // records: 1 + 1 = 2 for the volume file that passes Security2, 1 + 0 for a plain load.
    gSecurity2.calls = gStateCalls = 0;
    EFI_HANDLE handle = nullptr;
    EFI_STATUS status;
    switch (c.action) {
      case Action::kLoadPlain:
        status = Load(plain, &handle, TRUE);
        break;
      case Action::kLoadFromVolume:
        status =
            bs->LoadImage(FALSE, platform.CoreImageHandle(), AsDevicePath(volumeFile), nullptr, 0, &handle);
        break;
      case Action::kConnect:
        status = bs->ConnectController(controller, nullptr, nullptr, FALSE);
        break;
    }
    EXPECT_EQ(seen, c.expected);
    EXPECT_EQ(seen.size(), static_cast<size_t>(gSecurity2.calls + gStateCalls)) << "one record per call";
    EXPECT_EQ(status, c.expected.back().status) << "the core acted on the verdict the observer saw";
    // A deferred load leaves a handle as a successful one does, so both are unloaded here. Refused
    // loads and the connect case leave it null.
    if (handle != nullptr) EXPECT_EQ(bs->UnloadImage(handle), EFI_SUCCESS);
  }

  platform.Images().Security().SetObserver({});
  seen.clear();
  // The last case left the verdict at access denied, which would make the load below fail.
  gSecurity2.verdict = EFI_SUCCESS;
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(Load(plain, &handle), EFI_SUCCESS);
  EXPECT_TRUE(seen.empty()) << "an empty observer stops observing";
}

TEST_F(ImageTest, ExitEndsTheImageWithItsStatusAndExitData) {
  NativeImage image = platform.RegisterNativeImage("Exiting", ExitingEntry, kSubsystemApplication);
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(Load(image, &handle), EFI_SUCCESS);
  UINTN size = 0;
  CHAR16 *data = nullptr;
  // StartImage returns the status the entry gave to Exit, and the size and data come from the same
  // call.
  EXPECT_EQ(bs->StartImage(handle, &size, &data), EFI_ABORTED);
  EXPECT_EQ(gSeen.runs, 1);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(bs->FreePool(data), EFI_SUCCESS) << "exit data is pool the caller frees";
  EXPECT_FALSE(platform.Handles().IsHandle(handle));
  // Leaving through Exit must also restore the running image, or later allocations and
  // installations would be credited to an image that is gone.
  EXPECT_EQ(platform.Images().RunningImage(), platform.CoreImageHandle());
}

TEST_F(ImageTest, FailedLoadsLeaveNothingBehind) {
  struct Case {
    const char *what;
    std::vector<UINT8> buffer;
    EFI_STATUS expected;
  };
  const Case cases[] = {
      {"unknown format", {'M', 'Z', 0, 0}, EFI_UNSUPPORTED},
      {"host module that does not exist",
       MakeHostImage(kSubsystemBootServiceDriver, "/nonexistent/x.so", "Entry"), EFI_LOAD_ERROR},
      {"native image of another registry", MakeNativeImage(kSubsystemBootServiceDriver, 999), EFI_LOAD_ERROR},
      {"subsystem that is not EFI", MakeNativeImage(2, 1), EFI_UNSUPPORTED},
  };
  platform.RegisterNativeImage("First", RecordingEntry);
  // Taken after the registration, so that the comparison at the end covers the failed loads alone.
  size_t handles = platform.Handles().LiveHandleCount();
  for (const Case &c : cases) {
    // The cases are const, while LoadImage takes a pointer to writable memory, so each round works
    // on its own copy.
    std::vector<UINT8> buffer = c.buffer;
    EFI_HANDLE handle = nullptr;
    EXPECT_EQ(
        bs->LoadImage(FALSE, platform.CoreImageHandle(), nullptr, buffer.data(), buffer.size(), &handle),
        c.expected)
        << c.what;
    EXPECT_EQ(handle, nullptr) << c.what;
  }
  EXPECT_EQ(platform.Handles().LiveHandleCount(), handles);
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(platform.Leaks().empty()) << platform.Leaks().front();
  // Here there is neither a source buffer nor a file at the path, which gives a status of its own,
  // unlike the bad buffers above.
  DevicePathBytes nowhere = DevicePathBuilder().PciRoot(0).FilePath(u"absent.efi").Build();
  EFI_HANDLE handle = nullptr;
  EXPECT_EQ(bs->LoadImage(FALSE, platform.CoreImageHandle(), AsDevicePath(nowhere), nullptr, 0, &handle),
            EFI_NOT_FOUND);
}

TEST_F(ImageTest, HostModuleIsLoadedAndItsEntryRunsWithTheSystemTable) {
  // Must stay equal to the GUID in test_driver.cc, which keeps its copy in an unnamed namespace;
  // the same holds for the marker value checked below.
  const EFI_GUID marker = FW_GUID(0x5E1F7E57, 0x0D0C, 0x4A11, 0x9B, 0x2E, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66);
  std::vector<UINT8> image =
      MakeHostImage(kSubsystemBootServiceDriver, SIM_TEST_HOST_DRIVER, "TestDriverEntry");
  DevicePathBytes path = DevicePathBuilder().FvFile(kProtocolA).Build();
  platform.AddFile(path, image);
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(bs->LoadImage(FALSE, platform.CoreImageHandle(), AsDevicePath(path), nullptr, 0, &handle),
            EFI_SUCCESS);
  // The name is the module's file name, without the directory it was loaded from.
  EXPECT_EQ(platform.Images().ImageName(handle), "sim_test_host_driver.so");
  ASSERT_EQ(bs->StartImage(handle, nullptr, nullptr), EFI_SUCCESS);
  void *interface = nullptr;
  ASSERT_EQ(bs->LocateProtocol(&marker, nullptr, &interface), EFI_SUCCESS);
  EXPECT_EQ(*static_cast<UINT32 *>(interface), 0x600DF00Du);
  // The newest record is taken to be the driver's installation, so nothing may install a protocol
  // between StartImage and this line.
  const ProtocolRecord &installed = platform.Handles().Records().back();
  EXPECT_EQ(installed.protocol, marker);
  EXPECT_EQ(installed.image, handle) << "the installation is credited to the running image";
}

}  // namespace
}  // namespace sim::test
