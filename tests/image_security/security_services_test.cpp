// The driver entry and its security services: handler table order and growth, the request
// groups, deferral until end of DXE and the deferred image load protocol, the verifier
// registration, the ready-to-lock halt, and a load through the simulated core.
#include "image_security/security_services.h"

#include <string>
#include <vector>

#include "firmware_support/pool.h"
#include "image_security/auth_handlers.h"
#include "image_security/deferred_images.h"
#include "image_security/driver_entry.h"
#include "image_security/dxe_signals.h"
#include "image_security/image_origin.h"
#include "image_security/policy_protocols.h"
#include "image_security/secure_boot_verifier.h"
#include "image_security_fixture.h"
#include "platform_sim/cpu/cpu_sim.h"
#include "platform_sim/devices/firmware_volume.h"
#include "platform_sim/devices/rom_layout.h"
#include "platform_sim/dxe/status_code.h"
#include "platform_sim/variables/variable_store.h"

namespace {

using sim::DevicePathBuilder;
using sim::DevicePathBytes;

// Only the first byte is set and the other fifteen are zero. SetUp puts it in the HardDrive node
// of the test disk's path.
constexpr UINT8 kSignature[16] = {9};

// Handlers that note that they ran, and a status to answer with.
std::vector<std::string> gCalls;
// Returned by Recorder<'x'> alone; the other recorders answer EFI_SUCCESS whatever it holds. SetUp
// resets it, so a status set by one test does not reach the next.
EFI_STATUS gAnswer = EFI_SUCCESS;
// The handler signature has no context argument, so the letter is a template parameter: each
// letter gives a separate function that can be registered by itself and leaves its own mark in
// gCalls. The arguments are ignored, so a recorder accepts a null path or a filler buffer.
template <char Name>
EFI_STATUS Recorder(UINT32, const EFI_DEVICE_PATH_PROTOCOL *, void *, UINTN, BOOLEAN) {
  gCalls.push_back(std::string(1, Name));
  return Name == 'x' ? gAnswer : EFI_SUCCESS;
}

// Stands in for the boot service's AllocatePool. It leaves the output pointer untouched, so a
// caller has to go by the status.
EFI_STATUS EFIAPI FailingAllocatePool(EFI_MEMORY_TYPE, UINTN, void **) {
  return EFI_OUT_OF_RESOURCES;
}

// Succeeds at once, so the status that StartImage returns for this image is EFI_SUCCESS.
EFI_STATUS EFIAPI UsbLoaderEntry(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return EFI_SUCCESS;
}

// Starts the driver for each test and keeps the three protocols it publishes, so requests go
// through the protocol function pointers as other callers would make them. Tests that need known
// handlers empty the table afterwards and add recorders.
class SecurityServicesTest : public ImageSecurityTest {
 protected:
  // The driver has to start before the Locate calls, because its entry installs the protocols they
  // look for. The ASSERT checks end the setup early, before any test body could call through a
  // null protocol.
  void SetUp() override {
    gCalls.clear();
    gAnswer = EFI_SUCCESS;
    ASSERT_EQ(StartDriver(), EFI_SUCCESS);
    security2 = Locate<EFI_SECURITY2_ARCH_PROTOCOL>(EFI_SECURITY2_ARCH_PROTOCOL_GUID);
    security = Locate<EFI_SECURITY_ARCH_PROTOCOL>(EFI_SECURITY_ARCH_PROTOCOL_GUID);
    deferred = Locate<EFI_DEFERRED_IMAGE_LOAD_PROTOCOL>(EFI_DEFERRED_IMAGE_LOAD_PROTOCOL_GUID);
    ASSERT_NE(security2, nullptr);
    ASSERT_NE(security, nullptr);
    ASSERT_NE(deferred, nullptr);
    usbDisk =
        DevicePathBuilder().PciRoot(0).Pci(0x14, 0).Usb(2, 0).HardDrive(1, 2048, 8192, kSignature).Build();
    ASSERT_NE(media.AddBlockDevice(usbDisk, true), nullptr);
    // Extends usbDisk with a file node, so the loader's path begins with the path of the
    // registered disk. Tests use usbDisk alone for connect requests and loader for image loads.
    loader = DevicePathBuilder().Append(usbDisk).FilePath(u"\\EFI\\BOOT\\BOOTX64.EFI").Build();
  }

  // An empty path is passed as a null device path and a null buffer pointer as a null buffer of
  // size zero. The two arguments thus select the kind of request: path only is a connect request,
  // a buffer with or without a path is an image load, and neither is invalid.
  EFI_STATUS Authenticate(const DevicePathBytes &path, std::vector<UINT8> *buffer,
                          BOOLEAN bootPolicy = FALSE) {
    return security2->FileAuthentication(security2, path.empty() ? nullptr : sim::AsDevicePath(path),
                                         buffer == nullptr ? nullptr : buffer->data(),
                                         buffer == nullptr ? 0 : buffer->size(), bootPolicy);
  }

  struct Info {
    EFI_STATUS status;
    EFI_DEVICE_PATH_PROTOCOL *path;
    BOOLEAN bootOption;
  };
  // The image pointer and size start at 1 so that the checks prove GetImageInfo itself wrote null
  // and zero; a queued entry offers a path but no image data. On failure these two are not checked
  // and the caller looks only at the status.
  Info ImageInfo(UINTN index) {
    Info info{};
    void *image = reinterpret_cast<void *>(1);
    UINTN size = 1;
    info.status = deferred->GetImageInfo(deferred, index, &info.path, &image, &size, &info.bootOption);
    if (info.status == EFI_SUCCESS) {
      EXPECT_EQ(image, nullptr);
      EXPECT_EQ(size, 0u);
    }
    return info;
  }

  // Installs the signal and removes it again, so that a later call is a fresh installation and
  // notifies the driver once more. The verifier test depends on this when it loops over its cases.
  void VariablesReady() {
    EFI_HANDLE handle = InstallSignal(VariablesReadySignalProtocolGuid);
    ASSERT_EQ(bs->UninstallProtocolInterface(handle, &VariablesReadySignalProtocolGuid, nullptr),
              EFI_SUCCESS);
  }

  EFI_SECURITY2_ARCH_PROTOCOL *security2 = nullptr;
  EFI_SECURITY_ARCH_PROTOCOL *security = nullptr;
  EFI_DEFERRED_IMAGE_LOAD_PROTOCOL *deferred = nullptr;
  DevicePathBytes usbDisk, loader;
  // Filler without image headers. It only has to make the buffer non-null and non-empty.
  std::vector<UINT8> image = std::vector<UINT8>(512, 0xCC);
};

// Checks the state right after the driver entry: which functions the protocols point to, which
// handles carry them, and the two handlers present before any signal. The first also answers
// connect requests; the second measures and needs an image buffer.
TEST_F(SecurityServicesTest, EntryInstallsTheProtocolsAndTheStartHandlers) {
  EXPECT_EQ(security2->FileAuthentication, &FileAuthentication);
  EXPECT_EQ(security->FileAuthenticationState, &FileAuthenticationState);
  EXPECT_EQ(deferred->GetImageInfo, &GetImageInfo);
  EXPECT_EQ(platform.Handles().Interface(gImageSecurityHandles.Security, EFI_SECURITY_ARCH_PROTOCOL_GUID),
            security);
  EXPECT_NE(gImageSecurityHandles.DeferredImageLoad, gImageSecurityHandles.Security);
  ASSERT_EQ(gAuthHandlers.Count, 2u);
  EXPECT_EQ(gAuthHandlers.Entries[0].Operations, AUTH_OP_VERIFY | AUTH_OP_CONNECT_POLICY);
  EXPECT_EQ(gAuthHandlers.Entries[1].Operations, AUTH_OP_NEEDS_IMAGE | AUTH_OP_MEASURE);
  EXPECT_FALSE(gDeferral.EndOfDxeSeen);
}

// Registration order is a, b, m, c, n, d, but the run order is a, b, c, d, m, n. Handlers with the
// measure bit form a tail that keeps its own order, and every other kind, the deferring one
// included, is inserted ahead of it. Measurement thus happens only after the other handlers have
// let the image pass.
TEST_F(SecurityServicesTest, MeasureHandlersStayLastInRegistrationOrder) {
  ResetAuthHandlerTable();
  ASSERT_EQ(AddAuthHandler(Recorder<'a'>, AUTH_OP_VERIFY), EFI_SUCCESS);
  ASSERT_EQ(AddAuthHandler(Recorder<'b'>, AUTH_OP_VERIFY), EFI_SUCCESS);
  ASSERT_EQ(AddAuthHandler(Recorder<'m'>, AUTH_OP_MEASURE), EFI_SUCCESS);
  ASSERT_EQ(AddAuthHandler(Recorder<'c'>, AUTH_OP_VERIFY), EFI_SUCCESS);
  ASSERT_EQ(AddAuthHandler(Recorder<'n'>, AUTH_OP_MEASURE | AUTH_OP_NEEDS_IMAGE), EFI_SUCCESS);
  ASSERT_EQ(AddAuthHandler(Recorder<'d'>, AUTH_OP_DEFER), EFI_SUCCESS);
  EXPECT_EQ(RunAuthHandlers(0x0F, 0, nullptr, image.data(), image.size(), FALSE), EFI_SUCCESS);
  EXPECT_EQ(gCalls, (std::vector<std::string>{"a", "b", "c", "d", "m", "n"}));
  EXPECT_EQ(gAuthHandlers.MeasureCount, 2u);
}

// Sixteen entries fill the first array, the seventeenth grows it to 32, and fifteen more fill
// that. The thirty-third would need another array, which makes it the one that meets the failing
// allocator.
TEST_F(SecurityServicesTest, TableGrowsBySixteenAndStaysValidWhenItCannot) {
  ResetAuthHandlerTable();
  for (int i = 0; i < 16; ++i) ASSERT_EQ(AddAuthHandler(Recorder<'a'>, AUTH_OP_VERIFY), EFI_SUCCESS);
  EXPECT_EQ(gAuthHandlers.Capacity, 16u);
  ASSERT_EQ(AddAuthHandler(Recorder<'m'>, AUTH_OP_MEASURE), EFI_SUCCESS);
  EXPECT_EQ(gAuthHandlers.Capacity, 32u);
  // These are added after m but must still go ahead of it, so the insertion also has to work in an
  // array that has already been moved once.
  for (int i = 0; i < 15; ++i) ASSERT_EQ(AddAuthHandler(Recorder<'b'>, AUTH_OP_VERIFY), EFI_SUCCESS);
  ASSERT_EQ(gAuthHandlers.Count, 32u);

  // The pool is exhausted: the table keeps its array and its entries.
  AuthHandlerEntry *before = gAuthHandlers.Entries;
  // The real service is put back right after the single failing call. The check in between is an
  // EXPECT, which does not leave the test, so the restore always runs.
  auto allocate = bs->AllocatePool;
  bs->AllocatePool = FailingAllocatePool;
  EXPECT_EQ(AddAuthHandler(Recorder<'c'>, AUTH_OP_VERIFY), EFI_OUT_OF_RESOURCES);
  bs->AllocatePool = allocate;
  EXPECT_EQ(gAuthHandlers.Entries, before);
  EXPECT_EQ(gAuthHandlers.Count, 32u);
  EXPECT_EQ(gAuthHandlers.Capacity, 32u);
  EXPECT_EQ(RunAuthHandlers(0x0F, 0, nullptr, image.data(), image.size(), FALSE), EFI_SUCCESS);
  // Sixteen a, fifteen b and one m make 32 calls. That m comes last shows the failed insertion did
  // not shift entries to make room before it gave up.
  EXPECT_EQ(gCalls.size(), 32u);
  EXPECT_EQ(gCalls.back(), "m");
}

// Covers which handlers each request kind selects. A connect request reaches only p, the one with
// the connect policy bit. An image load reaches p, v and m but not s, which answers the
// authentication state request alone.
TEST_F(SecurityServicesTest, RequestsReachTheHandlersOfTheirGroup) {
  ResetAuthHandlerTable();
  AddAuthHandler(Recorder<'p'>, AUTH_OP_VERIFY | AUTH_OP_CONNECT_POLICY);
  AddAuthHandler(Recorder<'v'>, AUTH_OP_NEEDS_IMAGE | AUTH_OP_VERIFY);
  AddAuthHandler(Recorder<'s'>, AUTH_OP_STATE);
  AddAuthHandler(Recorder<'m'>, AUTH_OP_NEEDS_IMAGE | AUTH_OP_MEASURE);
  struct Case {
    const char *name;
    std::function<EFI_STATUS()> request;
    EFI_STATUS status;
    std::vector<std::string> calls;
  };
  // Set directly instead of signalling the event. Without it the load from the removable disk
  // would be deferred with EFI_ACCESS_DENIED before any recorder ran.
  gDeferral.EndOfDxeSeen = TRUE;
  // The requests are lambdas so that they run inside the loop, after gCalls is cleared, and not
  // while the table is being built. The two invalid cases expect an empty call list: the arguments
  // are refused before any handler is consulted.
  const Case cases[] = {
      {"connect", [&] { return Authenticate(usbDisk, nullptr); }, EFI_SUCCESS, {"p"}},
      {"load", [&] { return Authenticate(loader, &image); }, EFI_SUCCESS, {"p", "v", "m"}},
      {"load without a path", [&] { return Authenticate({}, &image); }, EFI_SUCCESS, {"p", "v", "m"}},
      {"neither path nor buffer", [&] { return Authenticate({}, nullptr); }, EFI_INVALID_PARAMETER, {}},
      {"authentication state",
       [&] { return security->FileAuthenticationState(security, 0, sim::AsDevicePath(loader)); },
       EFI_SUCCESS,
       {"s"}},
      {"authentication state without a path",
       [&] { return security->FileAuthenticationState(security, 0, nullptr); },
       EFI_INVALID_PARAMETER,
       {}},
  };
  for (const Case &c : cases) {
    gCalls.clear();
    EXPECT_EQ(c.request(), c.status) << c.name;
    EXPECT_EQ(gCalls, c.calls) << c.name;
  }
}

// A warning status has no error bit, so the walk goes on to m and the request as a whole reports
// EFI_SUCCESS, not the warning. With EFI_SECURITY_VIOLATION the walk stops at x, its status is
// returned, and m never measures the refused image.
TEST_F(SecurityServicesTest, FirstErrorEndsTheWalkWarningsDoNot) {
  ResetAuthHandlerTable();
  AddAuthHandler(Recorder<'x'>, AUTH_OP_VERIFY);
  AddAuthHandler(Recorder<'m'>, AUTH_OP_MEASURE);
  gDeferral.EndOfDxeSeen = TRUE;
  gAnswer = EFI_WARN_STALE_DATA;
  EXPECT_EQ(Authenticate(loader, &image), EFI_SUCCESS);
  EXPECT_EQ(gCalls, (std::vector<std::string>{"x", "m"}));
  gCalls.clear();
  gAnswer = EFI_SECURITY_VIOLATION;
  EXPECT_EQ(Authenticate(loader, &image), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(gCalls, (std::vector<std::string>{"x"}));
}

// Three refused requests leave two entries, because the loader's second request matches the entry
// already queued. The handlers stay unused until end of DXE; the same load then goes through and
// its entry is marked as loaded.
TEST_F(SecurityServicesTest, ImagesAreDeferredUntilEndOfDxeThenOfferedAndDropped) {
  ResetAuthHandlerTable();
  AddAuthHandler(Recorder<'v'>, AUTH_OP_VERIFY);
  DevicePathBytes second = DevicePathBuilder().Append(usbDisk).FilePath(u"\\other.efi").Build();
  EXPECT_EQ(Authenticate(loader, &image, TRUE), EFI_ACCESS_DENIED);
  EXPECT_EQ(Authenticate(loader, &image, FALSE), EFI_ACCESS_DENIED);  // queued once, first policy kept
  EXPECT_EQ(Authenticate(second, &image, FALSE), EFI_ACCESS_DENIED);
  EXPECT_TRUE(gCalls.empty());
  ASSERT_EQ(gDeferredImages.Count, 2u);

  Info first = ImageInfo(0);
  ASSERT_EQ(first.status, EFI_SUCCESS);
  EXPECT_EQ(sim::CopyDevicePath(first.path), loader);
  EXPECT_TRUE(first.bootOption);
  EXPECT_NE(first.path, sim::AsDevicePath(loader));  // the list's own copy
  // The list holds two entries, so index 2 is the first one past the end.
  EXPECT_EQ(ImageInfo(2).status, EFI_NOT_FOUND);

  SignalGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID);
  EXPECT_TRUE(gDeferral.EndOfDxeSeen);
  EXPECT_EQ(Authenticate(loader, &image), EFI_SUCCESS);
  EXPECT_EQ(gCalls, (std::vector<std::string>{"v"}));
  EXPECT_TRUE(gDeferral.LoadedAfterEndOfDxe);
  EXPECT_EQ(ImageInfo(1).status, EFI_SUCCESS);  // index 1 does not compact
  EXPECT_EQ(gDeferredImages.Count, 2u);
  // Asking for index 0 is what removes loaded entries. The loader's entry goes, the second image
  // moves from index 1 to index 0, and index 1 is then out of range. An enumeration therefore has
  // to start at 0 to see a current list, and indexes from before that call no longer hold.
  Info after = ImageInfo(0);
  ASSERT_EQ(after.status, EFI_SUCCESS);
  EXPECT_EQ(sim::CopyDevicePath(after.path), second);
  EXPECT_EQ(ImageInfo(1).status, EFI_NOT_FOUND);
}

// Runs before end of DXE. A load with a buffer but no path goes straight to the handler and adds
// nothing to the queue.
TEST_F(SecurityServicesTest, TrustedFirmwareAndPathlessImagesSkipTheDeferral) {
  ResetAuthHandlerTable();
  AddAuthHandler(Recorder<'v'>, AUTH_OP_VERIFY);
  EXPECT_EQ(Authenticate({}, &image), EFI_SUCCESS);
  EXPECT_EQ(gCalls, (std::vector<std::string>{"v"}));
  EXPECT_EQ(gDeferredImages.Count, 0u);
  // A connect request is never deferred either.
  EXPECT_EQ(Authenticate(usbDisk, nullptr), EFI_SUCCESS);
}

// Images from trusted firmware are neither deferred before end of DXE nor count as loads after
// it (which would halt the platform at ready to lock); images from anywhere else are and do.
TEST_F(SecurityServicesTest, OnlyImagesFromOutsideTrustedFirmwareAreDeferred) {
  constexpr EFI_GUID kTrustedName = FW_GUID(0xF1, 0x1, 0x1, 0x1, 0x1, 0x1, 0x1, 0x1, 0x1, 0x1, 0x1);
  constexpr EFI_GUID kOtherName = FW_GUID(0xF2, 0x2, 0x2, 0x2, 0x2, 0x2, 0x2, 0x2, 0x2, 0x2, 0x2);
  constexpr EFI_GUID kFile = FW_GUID(0xF3, 0x3, 0x3, 0x3, 0x3, 0x3, 0x3, 0x3, 0x3, 0x3, 0x3);
  // Only kTrustedName is listed with the trusted attribute, so the other volume differs from it by
  // name alone. UEFI configuration table entries are pointers, and this vector stays alive until
  // the test ends, after the last request.
  std::vector<UINT8> layout = sim::BuildRomLayoutBlock({{kTrustedName, 0, 0, sim::kRomAreaTrustedAttribute}});
  ASSERT_EQ(platform.InstallConfigurationTable(sim::kRomLayoutGuid, layout.data()), EFI_SUCCESS);
  sim::FirmwareVolumeSpec spec;
  spec.pathKind = sim::FvPathKind::Named;
  spec.name = kTrustedName;
  sim::FirmwareVolume trusted(platform, spec);
  spec.name = kOtherName;
  sim::FirmwareVolume other(platform, spec);
  ASSERT_EQ(trusted.Publish(), EFI_SUCCESS);
  ASSERT_EQ(other.Publish(), EFI_SUCCESS);
  // The driver starts again, now with the layout, and sees both volumes at once.
  ASSERT_EQ(ImageSecurityDriverEntry(driverImage, st), EFI_SUCCESS);
  const DevicePathBytes loadFileRoot =
      DevicePathBuilder().Vendor(MEDIA_DEVICE_PATH, LOAD_FILE_IMAGE_VENDOR_GUID).Build();
  ASSERT_NE(media.AddLoadFile(loadFileRoot), nullptr);
  // The driver entry has just filled the table with its own handlers again, so the reset has to
  // come after it for v to be the only one consulted.
  ResetAuthHandlerTable();
  AddAuthHandler(Recorder<'v'>, AUTH_OP_VERIFY);

  struct Case {
    const char *name;
    DevicePathBytes path;
    bool deferred;
  };
  const Case cases[] = {
      {"file of a trusted volume", trusted.FilePath(kFile), false},
      {"file behind the load-file vendor node",
       DevicePathBuilder().Append(loadFileRoot).FvFile(kFile).Build(), false},
      {"file of an untrusted volume", other.FilePath(kFile), true},
      {"file on a removable disk", loader, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    gCalls.clear();
    // The queue carries over from case to case, so each case is compared with the count just
    // before its own request. It ends at two entries, one for each deferred case.
    const UINTN queued = gDeferredImages.Count;
    EXPECT_EQ(Authenticate(c.path, &image), c.deferred ? EFI_ACCESS_DENIED : EFI_SUCCESS);
    EXPECT_EQ(gCalls, c.deferred ? std::vector<std::string>{} : std::vector<std::string>{"v"});
    EXPECT_EQ(gDeferredImages.Count, queued + (c.deferred ? 1 : 0));
  }
  SignalGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The flag stays set once a load has raised it. Without this reset the last case could pass on
    // the value left by the case before it.
    gDeferral.LoadedAfterEndOfDxe = FALSE;
    EXPECT_EQ(Authenticate(c.path, &image), EFI_SUCCESS);
    EXPECT_EQ(gDeferral.LoadedAfterEndOfDxe, c.deferred ? TRUE : FALSE);
  }
}

// The loader is queued first so that there is an entry the damaged path could wrongly match. That
// path differs from the queued one in a single byte, and the entry must stay unloaded and still be
// offered.
TEST_F(SecurityServicesTest, InvalidPathMatchesNoQueuedEntry) {
  EXPECT_EQ(Authenticate(loader, &image), EFI_ACCESS_DENIED);
  SignalGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID);
  DevicePathBytes broken = loader;
  // Byte 2 is the low byte of the first node's length field and the high byte is zero, so the node
  // claims a length of 1 where the header alone takes 4.
  broken[2] = 1;  // a node shorter than its header
  // With no handlers in the table nothing can refuse the request, so the load succeeds and only
  // the matching against the queue is under test.
  ResetAuthHandlerTable();
  EXPECT_EQ(Authenticate(broken, &image), EFI_SUCCESS);
  EXPECT_FALSE(gDeferredImages.Entries[0].Loaded);
  EXPECT_EQ(ImageInfo(0).status, EFI_SUCCESS);
}

TEST_F(SecurityServicesTest, GetImageInfoRefusesMissingArguments) {
  EFI_DEVICE_PATH_PROTOCOL *path;
  void *img;
  UINTN size;
  BOOLEAN boot;
  EXPECT_EQ(deferred->GetImageInfo(nullptr, 0, &path, &img, &size, &boot), EFI_INVALID_PARAMETER);
  EXPECT_EQ(deferred->GetImageInfo(deferred, 0, nullptr, &img, &size, &boot), EFI_INVALID_PARAMETER);
  EXPECT_EQ(deferred->GetImageInfo(deferred, 0, &path, nullptr, &size, &boot), EFI_INVALID_PARAMETER);
  EXPECT_EQ(deferred->GetImageInfo(deferred, 0, &path, &img, nullptr, &boot), EFI_INVALID_PARAMETER);
  EXPECT_EQ(deferred->GetImageInfo(deferred, 0, &path, &img, &size, nullptr), EFI_INVALID_PARAMETER);
  // With every argument present the answer changes to EFI_NOT_FOUND, since nothing is queued. That
  // shows the refusals above came from the missing argument and not from the empty list.
  EXPECT_EQ(deferred->GetImageInfo(deferred, 0, &path, &img, &size, &boot), EFI_NOT_FOUND);
}

// The value and attributes are used only when present is true. The state is what
// gVerifier.SecureBootState must hold after registration.
struct SecureBootCase {
  const char *name;
  bool present;
  std::vector<UINT8> value;
  UINT32 attributes;
  UINT8 state;
};

// State 0 is reached only by a one-byte zero with exactly the boot service and runtime attributes.
// An absent variable, a two-byte value, or attributes of 7, which add the non-volatile bit to the
// expected 6, all give 1. A doubtful variable therefore counts as secure boot being on.
TEST_F(SecurityServicesTest, VerifierRegistrationReadsSecureBootAndLandsBeforeMeasurement) {
  const SecureBootCase cases[] = {
      {"absent", false, {}, 0, 1},
      {"off", true, {0}, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, 0},
      {"on", true, {1}, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, 1},
      {"non-volatile copy", true, {0}, 7, 1},
      {"two bytes", true, {0, 0}, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, 1},
  };
  for (const SecureBootCase &c : cases) {
    SCOPED_TRACE(c.name);
    sim::VariableStore &variables = platform.Variables();
    // Writing an empty value deletes the variable, so each case starts without the one its
    // predecessor loaded. The old attributes are passed along with the deletion.
    if (const sim::Variable *old = variables.Find(u"SecureBoot", EFI_GLOBAL_VARIABLE_GUID))
      ASSERT_EQ(variables.Set(u"SecureBoot", EFI_GLOBAL_VARIABLE_GUID, old->attributes, std::vector<UINT8>{}),
                EFI_SUCCESS);
    if (c.present)
      ASSERT_EQ(variables.Load({u"SecureBoot", EFI_GLOBAL_VARIABLE_GUID, c.attributes, c.value}),
                EFI_SUCCESS);
    // The previous case left its verifier in the table. Starting from empty keeps the expected
    // count at three: p, m and the newly registered verifier.
    ResetAuthHandlerTable();
    AddAuthHandler(Recorder<'p'>, AUTH_OP_VERIFY | AUTH_OP_CONNECT_POLICY);
    AddAuthHandler(Recorder<'m'>, AUTH_OP_NEEDS_IMAGE | AUTH_OP_MEASURE);
    VariablesReady();
    EXPECT_EQ(gVerifier.SecureBootState, c.state);
    ASSERT_EQ(gAuthHandlers.Count, 3u);
    // The verifier is registered last but sits at index 1, between p and m, because it lacks the
    // measure bit and so goes ahead of the measuring tail.
    EXPECT_EQ(gAuthHandlers.Entries[1].Operations, AUTH_OP_NEEDS_IMAGE | AUTH_OP_VERIFY);
    EXPECT_EQ(gAuthHandlers.Entries[2].Operations, AUTH_OP_NEEDS_IMAGE | AUTH_OP_MEASURE);
  }
}

TEST_F(SecurityServicesTest, SignalInstalledBeforeTheDriverDoesNotRegister) {
  // The entry runs again while the signal is installed: only later installations register.
  EFI_HANDLE signal = InstallSignal(VariablesReadySignalProtocolGuid);
  ASSERT_EQ(ImageSecurityDriverEntry(driverImage, st), EFI_SUCCESS);
  // Two is the count of handlers the entry adds itself. A verifier registered for the signal
  // already present would have made it three.
  EXPECT_EQ(gAuthHandlers.Count, 2u);
  bs->UninstallProtocolInterface(signal, &VariablesReadySignalProtocolGuid, nullptr);
}

// The status code protocol is published first so that the report made just before the halt can be
// recorded. The load has to follow end of DXE, because an earlier one would be deferred and would
// not set the flag that the ready-to-lock notification checks.
TEST_F(SecurityServicesTest, ReadyToLockHaltsAfterAnIllegalLoad) {
  ASSERT_EQ(platform.PublishStatusCodeProtocol(), EFI_SUCCESS);
  SignalGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID);
  ResetAuthHandlerTable();
  EXPECT_EQ(Authenticate(loader, &image), EFI_SUCCESS);
  ASSERT_TRUE(gDeferral.LoadedAfterEndOfDxe);
  // The simulated CPU turns a halt into an exception, which passes out through the protocol
  // installation that triggered the notification. This lets the test go on to inspect the halt
  // count and the reports.
  EXPECT_THROW(InstallSignal(EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID), sim::CpuHalted);
  EXPECT_EQ(platform.Cpu().HaltCount(), 1u);
  const auto &codes = platform.StatusCodes().Reports();
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.back().type, kIllegalLoadStatusCodeType);
  EXPECT_EQ(codes.back().value, kIllegalLoadStatusCodeValue);
  ASSERT_TRUE(codes.back().caller.has_value());
  EXPECT_EQ(*codes.back().caller, IMAGE_SECURITY_CALLER_ID_GUID);
  // The report carries the driver's caller id but no extended data.
  EXPECT_FALSE(codes.back().data_type.has_value());
}

TEST_F(SecurityServicesTest, ReadyToLockWithoutAnIllegalLoadOnlyDisarms) {
  ASSERT_NE(gDxeSignals.ReadyToLockEvent, nullptr);  // armed: the signal at creation found no protocol
  InstallSignal(EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID);
  EXPECT_EQ(gDxeSignals.ReadyToLockEvent, nullptr);
  EXPECT_EQ(platform.Cpu().HaltCount(), 0u);
  // A load at this point is the kind that leads to a halt in the previous test. Here the first
  // ready-to-lock signal has already closed the event, so the second installation has nobody left
  // to check for it.
  SignalGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID);
  EXPECT_EQ(Authenticate(loader, &image), EFI_SUCCESS);
  InstallSignal(EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID);  // the notification is gone
  EXPECT_EQ(platform.Cpu().HaltCount(), 0u);
}

// The DXE core's view: LoadImage from a removable disk before end of DXE is refused and the
// image queued; after end of DXE GetImageInfo offers it, it loads and drops out of the list.
TEST_F(SecurityServicesTest, RemovableDiskImageThroughTheSimulatedCore) {
  sim::NativeImage app =
      platform.RegisterNativeImage("UsbLoader", UsbLoaderEntry, sim::kSubsystemApplication);
  // Places the image at the loader's path, so that LoadImage, called with a null buffer, can read
  // it from there.
  platform.AddFile(loader, app.buffer);
  DevicePathBytes path = loader;
  EFI_HANDLE handle = nullptr;
  EXPECT_EQ(bs->LoadImage(TRUE, platform.CoreImageHandle(), sim::AsDevicePath(path), nullptr, 0, &handle),
            EFI_ACCESS_DENIED);
  EXPECT_EQ(handle, nullptr);
  Info queued = ImageInfo(0);
  ASSERT_EQ(queued.status, EFI_SUCCESS);
  EXPECT_EQ(sim::CopyDevicePath(queued.path), loader);
  // The boot policy given to LoadImage was TRUE and has travelled through the core and the
  // security protocol into the queue entry.
  EXPECT_TRUE(queued.bootOption);

  SignalGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID);
  // Path and boot policy are taken from the queue entry and not from the test's own variables, the
  // way a consumer of the deferred image protocol would retry the load.
  ASSERT_EQ(bs->LoadImage(queued.bootOption, platform.CoreImageHandle(), queued.path, nullptr, 0, &handle),
            EFI_SUCCESS);
  EXPECT_EQ(bs->StartImage(handle, nullptr, nullptr), EFI_SUCCESS);
  // The successful load marked the entry, and this request for index 0 drops it, which leaves the
  // list empty.
  EXPECT_EQ(ImageInfo(0).status, EFI_NOT_FOUND);
}

}  // namespace
