// Built into both copies' test programs: each copy has its own rule for signalling a new
// notification event.
#include "firmware_support/notify.h"

#include "tests/firmware_support/firmware_test.h"

namespace {

#if defined(FW_IMAGE_SECURITY_COPY)
constexpr int kSignalsAtCreation = 1;
#else
constexpr int kSignalsAtCreation = 0;
#endif

constexpr EFI_GUID kWatched =
    FW_GUID(0x5A5A5A5A, 0x1234, 0x5678, 0x9A, 0xBC, 0xDE, 0xF0, 0x01, 0x02, 0x03, 0x04);

struct Seen {
  int Calls = 0;
  EFI_EVENT LastEvent = nullptr;
};
Seen gSeen;

void EFIAPI OnInstall(EFI_EVENT Event, void *Context) {
  ++gSeen.Calls;
  gSeen.LastEvent = Event;
}

class NotifyTest : public FirmwareTest {
 protected:
  void SetUp() override { gSeen = {}; }
};

TEST_F(NotifyTest, RegistersANotifySignalEventAtCallback) {
  void *registration = nullptr;
  EFI_EVENT event = NotifyOnProtocol(&kWatched, OnInstall, &registration);

  ASSERT_NE(event, nullptr);
  ASSERT_EQ(firmware.Events().size(), 1u);
  const FakeFirmware::Event &created = *FakeFirmware::AsEvent(event);
  EXPECT_EQ(created.Type, EVT_NOTIFY_SIGNAL);
  EXPECT_EQ(created.NotifyTpl, TPL_CALLBACK);
  EXPECT_EQ(created.NotifyFunction, OnInstall);
  ASSERT_NE(created.RegisteredProtocol, nullptr);
  EXPECT_EQ(*created.RegisteredProtocol, kWatched);
  EXPECT_EQ(registration, firmware.RegistrationKey);
  EXPECT_FALSE(created.Closed);
}

TEST_F(NotifyTest, SignalsAtCreationOnlyInTheImageSecurityCopy) {
  void *registration = nullptr;
  EFI_EVENT event = NotifyOnProtocol(&kWatched, OnInstall, &registration);

  ASSERT_NE(event, nullptr);
  EXPECT_EQ(FakeFirmware::AsEvent(event)->Signals, kSignalsAtCreation);
  EXPECT_EQ(gSeen.Calls, kSignalsAtCreation);
  if (kSignalsAtCreation != 0) EXPECT_EQ(gSeen.LastEvent, event);
}

struct FailureCase {
  const char *Name;
  EFI_STATUS CreateEvent;
  EFI_STATUS RegisterProtocolNotify;
  bool EventLeftClosed;
};

void PrintTo(const FailureCase &c, std::ostream *os) {
  *os << c.Name;
}

class NotifyFailureTest : public NotifyTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(NotifyFailureTest, GivesNoEventAndNoCall) {
  const FailureCase &c = GetParam();
  firmware.CreateEventResult = c.CreateEvent;
  firmware.RegisterProtocolNotifyResult = c.RegisterProtocolNotify;
  void *registration = nullptr;

  EXPECT_EQ(NotifyOnProtocol(&kWatched, OnInstall, &registration), nullptr);

  EXPECT_EQ(gSeen.Calls, 0);
  EXPECT_EQ(firmware.Events().size(), EFI_ERROR(c.CreateEvent) ? 0u : 1u);
  for (const auto &event : firmware.Events()) {
    EXPECT_EQ(event->Closed, c.EventLeftClosed);
    EXPECT_EQ(event->Signals, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotifyFailureTest,
    ::testing::Values(FailureCase{"CreateEventFails", EFI_OUT_OF_RESOURCES, EFI_SUCCESS, false},
                      FailureCase{"RegistrationFails", EFI_SUCCESS, EFI_OUT_OF_RESOURCES, true}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST_F(NotifyTest, RefusesMissingArguments) {
  void *registration = nullptr;
  EXPECT_EQ(NotifyOnProtocol(nullptr, OnInstall, &registration), nullptr);
  EXPECT_EQ(NotifyOnProtocol(&kWatched, nullptr, &registration), nullptr);
  EXPECT_EQ(NotifyOnProtocol(&kWatched, OnInstall, nullptr), nullptr);
  EXPECT_TRUE(firmware.Events().empty());
}

}  // namespace
