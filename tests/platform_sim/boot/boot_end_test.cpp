// A program that leaves boot services hands the machine over: the core signals the group as
// UEFI requires, and the run ends there with what a report says of it (the program, the
// service, the virtual time). A refused ExitBootServices, and one the host calls itself, return.
#include "platform_sim/boot/boot_end.h"

#include "boot_fixture.h"
#include "platform_sim/console/console_splitter.h"
#include "platform_sim/console/input_wait.h"

namespace sim::test {
namespace {

using BootEndTest = BootTest;

struct HandOff {
  bool staleKeyFirst = false;
  EFI_STATUS staleStatus = EFI_SUCCESS;
  bool groupSeen = false;
  bool returned = false;
} gHandOff;

void EFIAPI NoteGroup(EFI_EVENT, void *) {
  gHandOff.groupSeen = true;
}

// The key of the current memory map, as a loader gets it (the map's buffer from a stack area
// large enough for the simulated machine's map).
UINTN MapKey(EFI_BOOT_SERVICES *bs) {
  alignas(8) static UINT8 map[64 * 1024];
  UINTN size = sizeof map, key = 0, descriptorSize = 0;
  UINT32 version = 0;
  EXPECT_EQ(bs->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(map), &key, &descriptorSize,
                             &version),
            EFI_SUCCESS);
  return key;
}

// As an OS loader does it: the memory map for its key, then ExitBootServices.
EFI_STATUS EFIAPI LeaveBootServices(EFI_HANDLE image, EFI_SYSTEM_TABLE *st) {
  EFI_BOOT_SERVICES *bs = st->BootServices;
  EFI_EVENT event = nullptr;
  bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NoteGroup, nullptr, &kEventGroupExitBootServices,
                    &event);
  bs->Stall(1500);
  const UINTN key = MapKey(bs);
  if (gHandOff.staleKeyFirst) gHandOff.staleStatus = bs->ExitBootServices(image, key + 1);
  const EFI_STATUS status = bs->ExitBootServices(image, key);
  gHandOff.returned = true;
  return status;
}

TEST_F(BootEndTest, ExitBootServicesFromALoaderEndsTheBootWithTheLoaderAndTheTime) {
  gHandOff = {.staleKeyFirst = true};
  NativeImage loader = platform.RegisterNativeImage("vmlinuz", LeaveBootServices, kSubsystemApplication);
  platform.Clock().Advance(2000000);
  try {
    platform.LoadAndStart(loader.buffer);
    FAIL() << "the boot went on after the hand-off";
  } catch (const BootEnded &end) {
    EXPECT_EQ(end.record().kind, BootEndRecord::Kind::kOsHandOff);
    EXPECT_EQ(end.record().image, "vmlinuz");
    EXPECT_EQ(end.record().service, "ExitBootServices");
    EXPECT_EQ(end.record().time_us, 2001500u);
    EXPECT_STREQ(end.what(), "the operating system took over: vmlinuz called ExitBootServices at 2.001500 s");
  }
  EXPECT_EQ(gHandOff.staleStatus, EFI_INVALID_PARAMETER)
      << "a stale map key is refused and the loader goes on";
  EXPECT_TRUE(gHandOff.groupSeen) << "the exit-boot-services group is signalled before the hand-off";
  EXPECT_FALSE(gHandOff.returned);
  EXPECT_TRUE(platform.Misc().BootServicesExited());
}

EFI_STATUS EFIAPI StayResident(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return EFI_SUCCESS;
}

TEST_F(BootEndTest, TheHostCallingExitBootServicesGetsItsResult) {
  NativeImage driver = platform.RegisterNativeImage("Driver", StayResident);
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(platform.LoadAndStart(driver.buffer, {}, &handle), EFI_SUCCESS);
  EXPECT_EQ(bs->ExitBootServices(handle, MapKey(bs)), EFI_SUCCESS);
}

// How a program looks for a key; each runs until it gets one or the boot ends.
enum class Look { kWaitForKeyOnly, kPollWithStall, kPollWithoutTime, kMenuWithTimeout };
Look gLook;
UINTN gWaitIndex = 99;

EFI_STATUS EFIAPI LookForKey(EFI_HANDLE, EFI_SYSTEM_TABLE *st) {
  EFI_BOOT_SERVICES *bs = st->BootServices;
  EFI_INPUT_KEY key;
  switch (gLook) {
    case Look::kWaitForKeyOnly: {
      UINTN index = 0;
      bs->WaitForEvent(1, &st->ConIn->WaitForKey, &index);
      break;
    }
    case Look::kPollWithStall:
      while (st->ConIn->ReadKeyStroke(st->ConIn, &key) == EFI_NOT_READY) bs->Stall(50000);
      break;
    case Look::kPollWithoutTime:
      while (bs->CheckEvent(st->ConIn->WaitForKey) == EFI_NOT_READY) {
      }
      break;
    case Look::kMenuWithTimeout: {
      EFI_EVENT events[2] = {st->ConIn->WaitForKey, nullptr};
      bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &events[1]);
      bs->SetTimer(events[1], TimerRelative, 2 * 10000000ull);  // 2 s
      bs->WaitForEvent(2, events, &gWaitIndex);
      bs->CloseEvent(events[1]);
      break;
    }
  }
  return EFI_SUCCESS;
}

// With the scripted key queue empty, a program that waits for a key ends the boot as "waiting
// for input": at once when nothing else could end its wait, after longer than any menu timeout
// when it polls on the virtual clock, or after many looks when it polls with the clock standing
// still. A menu whose timeout passes goes on.
TEST_F(BootEndTest, AProgramWaitingForAKeyNobodyPressesEndsTheBoot) {
  ConsoleSplitter console(platform);
  ASSERT_EQ(console.Attach(), EFI_SUCCESS);
  NativeImage menu = platform.RegisterNativeImage("menu.efi", LookForKey, kSubsystemApplication);
  struct Case {
    Look look;
    const char *service;
    uint64_t minimumUs;  // virtual time the program waited at least
  };
  const Case cases[] = {
      {Look::kWaitForKeyOnly, "WaitForEvent(ConIn.WaitForKey)", 0},
      {Look::kPollWithStall, "ReadKeyStroke(ConIn)", InputWait::kPatienceUs},
      {Look::kPollWithoutTime, "CheckEvent(ConIn.WaitForKey)", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.service);
    gLook = c.look;
    const uint64_t start = platform.Clock().Microseconds();
    try {
      platform.LoadAndStart(menu.buffer);
      ADD_FAILURE() << "the program got a key";
    } catch (const BootEnded &end) {
      EXPECT_EQ(end.record().kind, BootEndRecord::Kind::kWaitingForInput);
      EXPECT_EQ(end.record().image, "menu.efi");
      EXPECT_EQ(end.record().service, c.service);
      EXPECT_GE(end.record().time_us - start, c.minimumUs);
      EXPECT_LE(end.record().time_us - start, c.minimumUs + 60000000) << "not much longer";
    }
    platform.Input().KeyDelivered();
  }
  gLook = Look::kMenuWithTimeout;
  const uint64_t start = platform.Clock().Microseconds();
  EXPECT_EQ(platform.LoadAndStart(menu.buffer), EFI_SUCCESS);
  EXPECT_EQ(gWaitIndex, 1u) << "the timer ended the wait";
  EXPECT_GE(platform.Clock().Microseconds() - start, 2000000u);
}

}  // namespace
}  // namespace sim::test
