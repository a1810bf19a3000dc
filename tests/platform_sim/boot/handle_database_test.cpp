// The handle database rules drivers rely on: installation, protocol notifications, device
// path searches and the attributes of OpenProtocol.
#include <tuple>
#include <vector>

#include "boot_fixture.h"
#include "platform_sim/boot/device_path_bytes.h"

namespace sim::test {
namespace {

using HandleDatabaseTest = BootTest;

TEST_F(HandleDatabaseTest, InstallationsAreAllOrNothingAndEmptyHandlesDisappear) {
  int a = 1, b = 2;
  EFI_HANDLE handle = NewHandle(kProtocolA, &a);
  EXPECT_EQ(bs->InstallProtocolInterface(&handle, &kProtocolA, EFI_NATIVE_INTERFACE, &b),
            EFI_INVALID_PARAMETER)
      << "a protocol appears once per handle";

  EFI_HANDLE fresh = nullptr;
  // The first B could be installed, but the second is a duplicate on the same handle. The first
  // must therefore be undone, and the handle made for it must go too.
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&fresh, &kProtocolB, &b, &kProtocolB, &a, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(fresh, nullptr) << "the failed call leaves no handle behind";
  EXPECT_TRUE(platform.Handles().HandlesWith(kProtocolB).empty());

  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&handle, &kProtocolB, &b, nullptr), EFI_SUCCESS);
  // The pair for B is right and can be removed, but A was installed with &a, so the call fails at
  // its second pair after the first has already been taken off.
  EXPECT_EQ(bs->UninstallMultipleProtocolInterfaces(handle, &kProtocolB, &b, &kProtocolA, &b, nullptr),
            EFI_INVALID_PARAMETER)
      << "wrong interface for A";
  EXPECT_EQ(platform.Handles().Protocols(handle).size(), 2u) << "B was put back";

  ASSERT_EQ(bs->UninstallMultipleProtocolInterfaces(handle, &kProtocolB, &b, &kProtocolA, &a, nullptr),
            EFI_SUCCESS);
  // A handle exists only while it carries a protocol, so removing the last two ends it.
  EXPECT_FALSE(platform.Handles().IsHandle(handle));
}

TEST_F(HandleDatabaseTest, ADevicePathAlreadyInTheDatabaseIsRefused) {
  DevicePathBytes path = DevicePathBuilder().PciRoot(0).Pci(2, 0).Build();
  // Equal bytes at another address: a refusal shows that paths are compared by content and not by
  // pointer.
  DevicePathBytes copy = path;
  EFI_HANDLE first = nullptr, second = nullptr;
  ASSERT_EQ(
      bs->InstallMultipleProtocolInterfaces(&first, &EFI_DEVICE_PATH_PROTOCOL_GUID, path.data(), nullptr),
      EFI_SUCCESS);
  EXPECT_EQ(
      bs->InstallMultipleProtocolInterfaces(&second, &EFI_DEVICE_PATH_PROTOCOL_GUID, copy.data(), nullptr),
      EFI_ALREADY_STARTED);
  EXPECT_EQ(second, nullptr);
}

// Collects what a notification sees through LocateHandle(ByRegisterNotify), one call per handle.
struct NotifySeen {
  // Filled in by RegisterProtocolNotify after the event has been created with this struct as its
  // context, so it must be set before the first notification runs.
  void *registration = nullptr;
  // Counted apart from the handles, because one run may collect several of them.
  int runs = 0;
  std::vector<EFI_HANDLE> handles;
};

// Loops until nothing is left, because an event that is signalled again while queued still runs
// once; taking one handle for each run would leave others behind.
void EFIAPI CollectNew(EFI_EVENT, void *context) {
  auto *seen = static_cast<NotifySeen *>(context);
  ++seen->runs;
  EFI_BOOT_SERVICES *bs = Platform::Current().BootServices();
  for (;;) {
    EFI_HANDLE handle = nullptr;
    // LocateHandle both reads and writes the size, so it is set anew for each call.
    UINTN size = sizeof handle;
    if (bs->LocateHandle(ByRegisterNotify, nullptr, seen->registration, &size, &handle) != EFI_SUCCESS) break;
    EXPECT_EQ(size, sizeof handle) << "one handle per call";
    seen->handles.push_back(handle);
  }
}

TEST_F(HandleDatabaseTest, ProtocolNotifyHandsOutEachInstallationOnceInOrder) {
  EFI_HANDLE early = NewHandle(kProtocolA);
  NotifySeen seen;
  EFI_EVENT event = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CollectNew, &seen, &event), EFI_SUCCESS);
  ASSERT_EQ(bs->RegisterProtocolNotify(&kProtocolA, event, &seen.registration), EFI_SUCCESS);
  EXPECT_EQ(seen.runs, 0) << "registering does not signal";

  // Two installations while raised: one notification, which walks both (and the instance that
  // was there before the registration, which a signal at creation would have found).
  EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  EFI_HANDLE second = NewHandle(kProtocolA);
  EFI_HANDLE third = NewHandle(kProtocolA);
  NewHandle(kProtocolB);
  bs->RestoreTPL(old);
  EXPECT_EQ(seen.runs, 1);
  EXPECT_EQ(seen.handles, (std::vector<EFI_HANDLE>{early, second, third}));

  // Nothing is raised now, so the notification runs inside the installation and its result can be
  // checked on the next line.
  EFI_HANDLE fourth = NewHandle(kProtocolA);
  EXPECT_EQ(seen.runs, 2);
  EXPECT_EQ(seen.handles.back(), fourth);
  EXPECT_EQ(seen.handles.size(), 4u);

  ASSERT_EQ(bs->CloseEvent(event), EFI_SUCCESS);
  NewHandle(kProtocolA);
  EXPECT_EQ(seen.runs, 2) << "a closed event's registration goes with it";
}

TEST_F(HandleDatabaseTest, LocateProtocolWithRegistrationReturnsOnlyWhatIsNew) {
  int first = 1, second = 2;
  NewHandle(kProtocolA, &first);
  EFI_EVENT event = nullptr;
  // With no notification function the event just stays signalled, which lets the test walk the
  // registration by hand and poll the event with CheckEvent.
  ASSERT_EQ(bs->CreateEvent(0, 0, nullptr, nullptr, &event), EFI_SUCCESS);
  void *registration = nullptr;
  ASSERT_EQ(bs->RegisterProtocolNotify(&kProtocolA, event, &registration), EFI_SUCCESS);
  void *interface = nullptr;
  EXPECT_EQ(bs->LocateProtocol(&kProtocolA, registration, &interface), EFI_SUCCESS);
  EXPECT_EQ(interface, &first);
  // The registration has moved past the only instance, so nothing is found although that instance
  // is still installed.
  EXPECT_EQ(bs->LocateProtocol(&kProtocolA, registration, &interface), EFI_NOT_FOUND);
  EXPECT_EQ(interface, nullptr);
  NewHandle(kProtocolA, &second);
  EXPECT_EQ(bs->CheckEvent(event), EFI_SUCCESS) << "the installation signalled the event";

  EFI_HANDLE handle = nullptr;
  UINTN size = 0;
  // Asking with size 0 reports the room needed and leaves the registration where it was.
  EXPECT_EQ(bs->LocateHandle(ByRegisterNotify, nullptr, registration, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, sizeof(EFI_HANDLE));
  EXPECT_EQ(bs->LocateProtocol(&kProtocolA, registration, &interface), EFI_SUCCESS)
      << "not used up by the probe";
  EXPECT_EQ(interface, &second);
  size = sizeof handle;
  // LocateProtocol already took the second instance, and LocateHandle shares the position of the
  // same registration.
  EXPECT_EQ(bs->LocateHandle(ByRegisterNotify, nullptr, registration, &size, &handle), EFI_NOT_FOUND);
}

TEST_F(HandleDatabaseTest, LocateDevicePathFindsTheLongestPrefixAmongHandlesWithTheProtocol) {
  struct Device {
    DevicePathBytes path;
    // Which of the two test protocols the handle carries besides its path.
    bool a, b;
  };
  // Device 2 is the deepest but lacks A, and device 3 has both, so the protocol asked for can
  // change which device wins for one and the same path.
  std::vector<Device> devices = {
      {DevicePathBuilder().PciRoot(0).Build(), true, false},
      {DevicePathBuilder().PciRoot(0).Pci(1, 0).Build(), true, false},
      {DevicePathBuilder().PciRoot(0).Pci(1, 0).Pci(0, 0).Build(), false, true},
      {DevicePathBuilder().PciRoot(0).Pci(2, 0).Build(), true, true},
  };
  std::vector<EFI_HANDLE> handles;
  // Taken by reference because the database keeps a pointer to these path bytes; a copy made for
  // the loop would be gone after each turn.
  for (Device &d : devices) {
    EFI_HANDLE h = nullptr;
    ASSERT_EQ(
        bs->InstallProtocolInterface(&h, &EFI_DEVICE_PATH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, d.path.data()),
        EFI_SUCCESS);
    // The interface may be null, since the search only asks whether the protocol is on the handle.
    if (d.a) bs->InstallProtocolInterface(&h, &kProtocolA, EFI_NATIVE_INTERFACE, nullptr);
    if (d.b) bs->InstallProtocolInterface(&h, &kProtocolB, EFI_NATIVE_INTERFACE, nullptr);
    handles.push_back(h);
  }
  const DevicePathBytes sata = DevicePathBuilder().Sata(0, 0xFFFF, 0).Build();
  struct Case {
    const char *what;
    const EFI_GUID *protocol;
    DevicePathBytes query;
    EFI_STATUS status;
    int device;  // index into devices
    DevicePathBytes remaining;
  };
  // In the first two rows the query is the same. With A, device 1 wins because device 2, one node
  // deeper, carries only B, so Pci(0, 0) and Sata remain. With B, device 2 matches and only Sata
  // remains. In the row with two instances the match stops at the end of the first, though the
  // second also names a known device.
  const Case cases[] = {
      {"deepest handle with A", &kProtocolA,
       DevicePathBuilder().PciRoot(0).Pci(1, 0).Pci(0, 0).Sata(0, 0xFFFF, 0).Build(), EFI_SUCCESS, 1,
       DevicePathBuilder().Pci(0, 0).Sata(0, 0xFFFF, 0).Build()},
      {"deepest handle with B", &kProtocolB,
       DevicePathBuilder().PciRoot(0).Pci(1, 0).Pci(0, 0).Sata(0, 0xFFFF, 0).Build(), EFI_SUCCESS, 2, sata},
      {"root only", &kProtocolA, DevicePathBuilder().PciRoot(0).Pci(3, 0).Build(), EFI_SUCCESS, 0,
       DevicePathBuilder().Pci(3, 0).Build()},
      {"exact match", &kProtocolA, DevicePathBuilder().PciRoot(0).Pci(2, 0).Build(), EFI_SUCCESS, 3,
       DevicePathBuilder().Build()},
      {"first instance only", &kProtocolA,
       DevicePathBuilder().PciRoot(0).Pci(2, 0).EndInstance().PciRoot(0).Pci(1, 0).Build(), EFI_SUCCESS, 3,
       DevicePathBuilder().EndInstance().PciRoot(0).Pci(1, 0).Build()},
      {"other root", &kProtocolA, DevicePathBuilder().PciRoot(1).Pci(1, 0).Build(), EFI_NOT_FOUND, -1, {}},
      {"no handle with B on the path",
       &kProtocolB,
       DevicePathBuilder().PciRoot(0).Pci(3, 0).Build(),
       EFI_NOT_FOUND,
       -1,
       {}},
  };
  for (const Case &c : cases) {
    // A copy that can be written to, because LocateDevicePath moves a non-const pointer through
    // it; the offset check below measures from its start.
    DevicePathBytes query = c.query;
    EFI_DEVICE_PATH_PROTOCOL *remaining = AsDevicePath(query);
    EFI_HANDLE device = nullptr;
    ASSERT_EQ(bs->LocateDevicePath(c.protocol, &remaining, &device), c.status) << c.what;
    if (c.status != EFI_SUCCESS) {
      EXPECT_EQ(remaining, AsDevicePath(query)) << c.what << ": the path pointer stays";
      continue;
    }
    EXPECT_EQ(device, handles[c.device]) << c.what;
    EXPECT_EQ(CopyDevicePath(remaining), c.remaining) << c.what;
    // The remaining path starts where the device's own path has its 4-byte end node. For device 1,
    // a 12-byte root node, a 6-byte PCI node and the end node make 22 bytes, so the offset is 18.
    EXPECT_EQ(reinterpret_cast<UINT8 *>(remaining) - query.data(),
              static_cast<ptrdiff_t>(devices[c.device].path.size() - 4))
        << c.what << ": the remaining path points into the caller's path";
  }
}

// The search by device path reads each handle's path as it is now: a path reinstalled, taken
// away or put back is the one it matches.
TEST_F(HandleDatabaseTest, LocateDevicePathFollowsTheHandlesCurrentPath) {
  DevicePathBytes first = DevicePathBuilder().PciRoot(0).Pci(4, 0).Build();
  DevicePathBytes second = DevicePathBuilder().PciRoot(0).Pci(5, 0).Build();
  EFI_HANDLE device = nullptr;
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&device, &EFI_DEVICE_PATH_PROTOCOL_GUID, first.data(),
                                                  &kProtocolA, nullptr, nullptr),
            EFI_SUCCESS);
  // Takes the path by value, so each search walks its own copy, and turns a failed search into a
  // null handle that can be compared directly.
  auto locate = [&](DevicePathBytes path) {
    EFI_DEVICE_PATH_PROTOCOL *remaining = AsDevicePath(path);
    EFI_HANDLE found = nullptr;
    const EFI_STATUS status = bs->LocateDevicePath(&kProtocolA, &remaining, &found);
    return status == EFI_SUCCESS ? found : nullptr;
  };
  EXPECT_EQ(locate(first), device);
  // Replaces the path while the handle stays the same. A result kept from the search above would
  // show up below as a match on the old path.
  ASSERT_EQ(
      bs->ReinstallProtocolInterface(device, &EFI_DEVICE_PATH_PROTOCOL_GUID, first.data(), second.data()),
      EFI_SUCCESS);
  EXPECT_EQ(locate(first), nullptr) << "the old path is gone";
  EXPECT_EQ(locate(second), device);
  // Only the path is removed. Protocol A keeps the handle alive, so the same handle can take a
  // path again below.
  ASSERT_EQ(bs->UninstallProtocolInterface(device, &EFI_DEVICE_PATH_PROTOCOL_GUID, second.data()),
            EFI_SUCCESS);
  EXPECT_EQ(locate(second), nullptr) << "a handle without a path matches none";
  ASSERT_EQ(bs->InstallProtocolInterface(&device, &EFI_DEVICE_PATH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                         first.data()),
            EFI_SUCCESS);
  EXPECT_EQ(locate(first), device);
}

// What an agent holds open, as the checks after a boot read it: the opens of every live handle,
// gone when closed or dropped with the agent, and found again when the agent opens anew.
TEST_F(HandleDatabaseTest, OpensByListsWhatOneAgentHoldsOnLiveHandles) {
  int a = 1, b = 2;
  EFI_HANDLE agent = NewHandle(kProtocolB);
  EFI_HANDLE other = NewHandle(kProtocolB);
  EFI_HANDLE first = NewHandle(kProtocolA, &a);
  EFI_HANDLE second = NewHandle(kProtocolA, &b);
  ASSERT_EQ(bs->InstallProtocolInterface(&second, &kProtocolB, EFI_NATIVE_INTERFACE, &b), EFI_SUCCESS);
  void *interface = nullptr;
  // second's B is opened first, before either A, so the order expected from the listing cannot
  // come from the order of opening.
  ASSERT_EQ(bs->OpenProtocol(second, &kProtocolB, &interface, agent, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL),
            EFI_SUCCESS);
  ASSERT_EQ(bs->OpenProtocol(first, &kProtocolA, &interface, agent, first, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
  ASSERT_EQ(bs->OpenProtocol(second, &kProtocolA, &interface, agent, second, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
  ASSERT_EQ(bs->OpenProtocol(second, &kProtocolA, &interface, other, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL),
            EFI_SUCCESS);
  HandleDatabase &db = platform.Handles();
  // (handle, protocol A or B, attributes) of each open `by` holds.
  using Opens = std::vector<std::tuple<EFI_HANDLE, char, UINT32>>;
  // Turns the agent's opens into tuples that can be compared, and checks on the way that each
  // entry names the agent asked for and was opened once.
  auto held = [&](EFI_HANDLE by) {
    Opens opens;
    for (const AgentOpen &o : db.OpensBy(by)) {
      EXPECT_EQ(o.open.agent, by);
      EXPECT_EQ(o.open.openCount, 1u);
      opens.emplace_back(o.handle, o.protocol == kProtocolA ? 'A' : 'B', o.open.attributes);
    }
    return opens;
  };
  EXPECT_EQ(held(agent), (Opens{{first, 'A', EFI_OPEN_PROTOCOL_BY_DRIVER},
                                {second, 'A', EFI_OPEN_PROTOCOL_BY_DRIVER},
                                {second, 'B', EFI_OPEN_PROTOCOL_GET_PROTOCOL}}))
      << "handles in creation order, then the handle's protocols in installation order";
  // The close must name the same agent and controller as the open did; here the handle itself was
  // the controller.
  ASSERT_EQ(bs->CloseProtocol(first, &kProtocolA, agent, first), EFI_SUCCESS);
  EXPECT_EQ(held(agent), (Opens{{second, 'A', EFI_OPEN_PROTOCOL_BY_DRIVER},
                                {second, 'B', EFI_OPEN_PROTOCOL_GET_PROTOCOL}}));
  // Unlike CloseProtocol this needs no handle or protocol: it removes whatever the agent still
  // holds, here the A and B opens on second.
  db.DropOpensBy(agent);
  EXPECT_TRUE(held(agent).empty());
  EXPECT_EQ(held(other), (Opens{{second, 'A', EFI_OPEN_PROTOCOL_GET_PROTOCOL}}))
      << "another agent's opens stay";
  // Uses other attributes and no controller, so this entry cannot be mistaken for the BY_DRIVER
  // open that was closed above.
  ASSERT_EQ(bs->OpenProtocol(first, &kProtocolA, &interface, agent, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL),
            EFI_SUCCESS);
  EXPECT_EQ(held(agent), (Opens{{first, 'A', EFI_OPEN_PROTOCOL_GET_PROTOCOL}}))
      << "an agent dropped once opens again";
  db.DropOpensBy(agent);
  EXPECT_TRUE(db.Opens(first, kProtocolA).empty()) << "and is dropped again";
}

TEST_F(HandleDatabaseTest, OpenProtocolAttributesDecideWhoMayShare) {
  // The values serve as indexes into the agents array made for each case.
  enum Agent { kFirst, kSecond };
  struct Open {
    Agent agent;
    UINT32 attributes;
    EFI_STATUS expected;
  };
  constexpr UINT32 kByDriver = EFI_OPEN_PROTOCOL_BY_DRIVER;
  constexpr UINT32 kExclusive = EFI_OPEN_PROTOCOL_EXCLUSIVE;
  constexpr UINT32 kGet = EFI_OPEN_PROTOCOL_GET_PROTOCOL;
  struct Case {
    const char *what;
    std::vector<Open> opens;
  };
  // The opens of a case build on one another, since each meets what the earlier ones left open. In
  // the exclusive case even the holder itself is refused a BY_DRIVER open, because its attributes
  // differ from those it holds; repeating the same attributes gives EFI_ALREADY_STARTED instead.
  const Case cases[] = {
      {"one driver at a time",
       {{kFirst, kByDriver, EFI_SUCCESS},
        {kFirst, kByDriver, EFI_ALREADY_STARTED},
        {kSecond, kByDriver, EFI_ACCESS_DENIED}}},
      {"exclusive keeps drivers out but not readers",
       {{kFirst, kExclusive, EFI_SUCCESS},
        {kSecond, kGet, EFI_SUCCESS},
        {kSecond, kByDriver, EFI_ACCESS_DENIED},
        {kSecond, kExclusive, EFI_ACCESS_DENIED},
        {kFirst, kByDriver, EFI_ACCESS_DENIED}}},
      {"driver and exclusive",
       {{kFirst, kByDriver | kExclusive, EFI_SUCCESS},
        {kFirst, kByDriver | kExclusive, EFI_ALREADY_STARTED},
        {kSecond, kByDriver | kExclusive, EFI_ACCESS_DENIED}}},
      {"readers do not block a driver",
       {{kFirst, kGet, EFI_SUCCESS},
        {kSecond, EFI_OPEN_PROTOCOL_TEST_PROTOCOL, EFI_SUCCESS},
        {kSecond, EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL, EFI_SUCCESS},
        {kSecond, kByDriver, EFI_SUCCESS}}},
      {"undefined attribute combination", {{kFirst, kGet | kByDriver, EFI_INVALID_PARAMETER}}},
  };
  int value = 7;
  for (const Case &c : cases) {
    // A new controller and new agents for each case, so opens left by one case cannot decide the
    // next.
    EFI_HANDLE controller = NewHandle(kProtocolA, &value);
    EFI_HANDLE agents[2] = {NewHandle(kProtocolB), NewHandle(kProtocolB)};
    for (const Open &open : c.opens) {
      void *interface = nullptr;
      EXPECT_EQ(bs->OpenProtocol(controller, &kProtocolA, &interface, agents[open.agent], controller,
                                 open.attributes),
                open.expected)
          << c.what;
      // EFI_ALREADY_STARTED still gives the interface out, because this agent already holds it
      // that way; the other refusals set the pointer to null.
      bool handsOut = open.expected == EFI_SUCCESS || open.expected == EFI_ALREADY_STARTED;
      // TEST_PROTOCOL only asks whether the protocol is there and does not fill in the interface,
      // so there is nothing to compare.
      if (open.attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL)
        EXPECT_EQ(interface, handsOut ? &value : nullptr) << c.what;
    }
  }
}

TEST_F(HandleDatabaseTest, OpenProtocolInformationCountsRepeatedOpensAndCloseRemovesThem) {
  EFI_HANDLE controller = NewHandle(kProtocolA);
  EFI_HANDLE agent = NewHandle(kProtocolB);
  void *interface;
  for (int i = 0; i < 3; ++i)
    bs->OpenProtocol(controller, &kProtocolA, &interface, agent, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  // A null interface pointer is allowed here, because this attribute returns no interface.
  bs->OpenProtocol(controller, &kProtocolA, nullptr, agent, nullptr, EFI_OPEN_PROTOCOL_TEST_PROTOCOL);

  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *entries = nullptr;
  UINTN count = 0;
  ASSERT_EQ(bs->OpenProtocolInformation(controller, &kProtocolA, &entries, &count), EFI_SUCCESS);
  ASSERT_EQ(count, 1u) << "TEST_PROTOCOL leaves no trace";
  EXPECT_EQ(entries[0].AgentHandle, agent);
  EXPECT_EQ(entries[0].Attributes, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  // The three opens agree in agent, controller and attributes, so they share one entry and raise
  // its count.
  EXPECT_EQ(entries[0].OpenCount, 3u);
  EXPECT_EQ(bs->FreePool(entries), EFI_SUCCESS);

  // One close removes the entry with its whole count of 3, so the second close finds nothing.
  EXPECT_EQ(bs->CloseProtocol(controller, &kProtocolA, agent, nullptr), EFI_SUCCESS);
  ExpectMisuse();  // closing again is a driver's fault: refused and reported
  EXPECT_EQ(bs->CloseProtocol(controller, &kProtocolA, agent, nullptr), EFI_NOT_FOUND);
  // Exactly one line: the first close was in order, and only the repeated one is reported.
  EXPECT_EQ(platform.Misuse().Lines().size(), 1u) << platform.Misuse().Text();
  EXPECT_TRUE(platform.Handles().Opens(controller, kProtocolA).empty());
}

TEST_F(HandleDatabaseTest, BufferServicesReturnPoolTheCallerFrees) {
  for (int i = 0; i < 3; ++i) NewHandle(kProtocolA);
  NewHandle(kProtocolB);
  // Measured after the handles are made, so only the buffers returned below can change the number
  // of pool blocks.
  MemoryUsage before = platform.Memory().Usage(EfiBootServicesData);

  UINTN size = 0;
  // The usual first step of a caller that brings its own buffer: a size of 0 fails but reports the
  // bytes needed, here for three handles.
  EXPECT_EQ(bs->LocateHandle(ByProtocol, &kProtocolA, nullptr, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 3 * sizeof(EFI_HANDLE));

  UINTN count = 0;
  EFI_HANDLE *handles = nullptr;
  ASSERT_EQ(bs->LocateHandleBuffer(ByProtocol, &kProtocolA, nullptr, &count, &handles), EFI_SUCCESS);
  EXPECT_EQ(count, 3u);
  EXPECT_TRUE(platform.Memory().IsPoolBlock(handles));
  EFI_GUID **guids = nullptr;
  UINTN guidCount = 0;
  ASSERT_EQ(bs->ProtocolsPerHandle(handles[0], &guids, &guidCount), EFI_SUCCESS);
  ASSERT_EQ(guidCount, 1u);
  EXPECT_EQ(*guids[0], kProtocolA);
  // Frees the array of pointers only. The GUIDs they point to are not the caller's to free.
  EXPECT_EQ(bs->FreePool(guids), EFI_SUCCESS);
  EXPECT_EQ(bs->FreePool(handles), EFI_SUCCESS);
  // An equal count shows that each result was a single pool block and that nothing else stayed
  // allocated.
  EXPECT_EQ(platform.Memory().Usage(EfiBootServicesData).poolBlocks, before.poolBlocks);

  EXPECT_EQ(bs->LocateHandleBuffer(ByProtocol, &kProtocolA, nullptr, nullptr, &handles),
            EFI_INVALID_PARAMETER);
  EFI_GUID absent = FW_GUID(0xDEAD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(bs->LocateHandleBuffer(ByProtocol, &absent, nullptr, &count, &handles), EFI_NOT_FOUND);
  // handles still held the address freed above, so the null shows that a failed call clears it.
  EXPECT_EQ(handles, nullptr);
  ASSERT_EQ(bs->LocateHandleBuffer(AllHandles, nullptr, nullptr, &count, &handles), EFI_SUCCESS);
  // Compared with the database's own count and not with the four handles made here, as the
  // platform may have handles of its own.
  EXPECT_EQ(count, platform.Handles().LiveHandleCount());
  bs->FreePool(handles);
}

}  // namespace
}  // namespace sim::test
