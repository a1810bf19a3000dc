// Notification order and task priority levels, event groups and timers.
#include <algorithm>
#include <string>
#include <vector>

#include "boot_fixture.h"

namespace sim::test {
namespace {

// Notification functions append "<name>@<tpl>" to a shared log.
struct Note {
  std::string name;
  // Shared by the notes of a test, so the order of entries is the order in which the notifications
  // ran.
  std::vector<std::string> *log;
};

// Reads the level from the platform while the notification runs, not from the event, so "cb1@8"
// shows that the function really ran at TPL_CALLBACK (8), and "notify1@16" at TPL_NOTIFY (16).
void EFIAPI Record(EFI_EVENT, void *context) {
  auto *note = static_cast<Note *>(context);
  note->log->push_back(note->name + "@" + std::to_string(Platform::Current().Events().CurrentTpl()));
}

class EventsTest : public BootTest {
 protected:
  // The event keeps the bare address of its Note as context, so each Note is allocated separately
  // and held in notes_ until the fixture goes; growth of the vector does not move it.
  EFI_EVENT NotifyEvent(const std::string &name, EFI_TPL tpl, const EFI_GUID *group = nullptr) {
    notes_.push_back(std::make_unique<Note>(Note{name, &log}));
    EFI_EVENT event = nullptr;
    EXPECT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, tpl, Record, notes_.back().get(), group, &event),
              EFI_SUCCESS);
    return event;
  }
  std::vector<std::string> log;
  // Keeps the periodic timer's Note alive. That test creates its event directly, since NotifyEvent
  // cannot add EVT_TIMER.
  std::unique_ptr<Note> notes_for_timer_;

 private:
  std::vector<std::unique_ptr<Note>> notes_;
};

TEST_F(EventsTest, NotificationsWaitWhileRaisedAndRunHighestLevelFirstInSignalOrder) {
  EFI_EVENT cb1 = NotifyEvent("cb1", TPL_CALLBACK);
  EFI_EVENT notify1 = NotifyEvent("notify1", TPL_NOTIFY);
  EFI_EVENT cb2 = NotifyEvent("cb2", TPL_CALLBACK);
  EFI_EVENT notify2 = NotifyEvent("notify2", TPL_NOTIFY);

  EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  EXPECT_EQ(old, TPL_APPLICATION);
  for (EFI_EVENT e : {cb1, notify1, cb2, notify2}) ASSERT_EQ(bs->SignalEvent(e), EFI_SUCCESS);
  bs->SignalEvent(cb1);  // already queued: runs once
  EXPECT_TRUE(log.empty()) << "nothing runs at or below the current TPL";
  bs->RestoreTPL(old);

  // Signalled as cb1, notify1, cb2, notify2: the restore empties level 16 first, then level 8,
  // each in signal order.
  EXPECT_EQ(log, (std::vector<std::string>{"notify1@16", "notify2@16", "cb1@8", "cb2@8"}));
  EXPECT_EQ(platform.Events().CurrentTpl(), TPL_APPLICATION);
}

TEST_F(EventsTest, SignalBelowTheCurrentLevelRunsAtOnceOnlyWhenTheLevelAllows) {
  EFI_EVENT cb = NotifyEvent("cb", TPL_CALLBACK);
  EFI_EVENT notify = NotifyEvent("notify", TPL_NOTIFY);
  // Raised only to TPL_CALLBACK, so one of the two events lies above the current level and the
  // other exactly on it.
  EFI_TPL old = bs->RaiseTPL(TPL_CALLBACK);
  bs->SignalEvent(notify);  // above the current level: runs inside SignalEvent
  bs->SignalEvent(cb);      // at the current level: waits
  EXPECT_EQ(log, (std::vector<std::string>{"notify@16"}));
  bs->RestoreTPL(old);
  EXPECT_EQ(log, (std::vector<std::string>{"notify@16", "cb@8"}));
}

TEST_F(EventsTest, SignallingOneGroupMemberSignalsAllAndClosedMembersDropOut) {
  EFI_EVENT first = NotifyEvent("first", TPL_CALLBACK, &kGroupX);
  EFI_EVENT second = NotifyEvent("second", TPL_NOTIFY, &kGroupX);
  EFI_EVENT third = NotifyEvent("third", TPL_CALLBACK, &kGroupX);
  // Belongs to no group, so its name must not turn up in either log below.
  NotifyEvent("outsider", TPL_CALLBACK);

  ASSERT_EQ(bs->SignalEvent(third), EFI_SUCCESS);
  // third was the one signalled, yet first runs before it: within one level the members follow
  // creation order, and second leads because its level is higher.
  EXPECT_EQ(log, (std::vector<std::string>{"second@16", "first@8", "third@8"}));

  log.clear();
  ASSERT_EQ(bs->CloseEvent(second), EFI_SUCCESS);
  ASSERT_EQ(bs->SignalEvent(first), EFI_SUCCESS);
  EXPECT_EQ(log, (std::vector<std::string>{"first@8", "third@8"}));

  // Observers see each signal of the group once, and signals of plain events not at all.
  const auto &signals = platform.Events().GroupSignals();
  // The two signals are the one through third and the one through first; the number of members
  // does not matter.
  EXPECT_EQ(std::count(signals.begin(), signals.end(), kGroupX), 2);
  EXPECT_TRUE(platform.Events().GroupSignalled(kGroupX));
  EXPECT_FALSE(platform.Events().GroupSignalled(kEventGroupExitBootServices));
  // No event was created in this group here, yet the signal is still recorded.
  platform.Events().SignalGroup(kEventGroupExitBootServices);
  EXPECT_TRUE(platform.Events().GroupSignalled(kEventGroupExitBootServices));
}

TEST_F(EventsTest, ClosingAQueuedEventCancelsItsNotification) {
  EFI_EVENT cb = NotifyEvent("cb", TPL_CALLBACK);
  // Holds the callback back, so that it is still queued when its event is closed.
  EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  bs->SignalEvent(cb);
  bs->CloseEvent(cb);
  bs->RestoreTPL(old);
  EXPECT_TRUE(log.empty());
}

// A notification's own signals: an event of a higher level runs at once, one of its level after
// it, and one it closes while queued not at all.
struct Chain {
  std::vector<std::string> *log;
  EFI_EVENT higher = nullptr, same = nullptr, closed = nullptr;
};

void EFIAPI SignalTheChain(EFI_EVENT, void *context) {
  auto *chain = static_cast<Chain *>(context);
  EFI_BOOT_SERVICES *bs = Platform::Current().BootServices();
  chain->log->push_back("first@" + std::to_string(Platform::Current().Events().CurrentTpl()));
  // same is signalled before higher on purpose. At TPL_CALLBACK only the TPL_NOTIFY event may
  // interrupt, so higher runs inside its SignalEvent while same waits.
  bs->SignalEvent(chain->same);
  bs->SignalEvent(chain->higher);
  // The test queued this event behind the running one, so the close has to take it out of a queue
  // that is being emptied.
  bs->CloseEvent(chain->closed);
}

TEST_F(EventsTest, ANotificationsSignalsRunByLevelAndItsClosesCancel) {
  Chain chain{&log};
  EFI_EVENT first = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SignalTheChain, &chain, &first), EFI_SUCCESS);
  EFI_EVENT queuedBefore = NotifyEvent("queued", TPL_CALLBACK);
  chain.closed = NotifyEvent("closed", TPL_CALLBACK);
  EFI_EVENT queuedAfter = NotifyEvent("after", TPL_CALLBACK);
  chain.same = NotifyEvent("same", TPL_CALLBACK);
  chain.higher = NotifyEvent("higher", TPL_NOTIFY);

  // Without the raise, first would run inside its own SignalEvent, before the others were queued.
  EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  for (EFI_EVENT e : {first, queuedBefore, chain.closed, queuedAfter})
    ASSERT_EQ(bs->SignalEvent(e), EFI_SUCCESS);
  bs->RestoreTPL(old);
  // same joins the queue only while first runs, so it lands behind queued and after, which were
  // already waiting.
  EXPECT_EQ(log, (std::vector<std::string>{"first@8", "higher@16", "queued@8", "after@8", "same@8"}));
  EXPECT_EQ(platform.Events().CurrentTpl(), TPL_APPLICATION);

  log.clear();
  bs->SignalEvent(queuedAfter);
  EXPECT_EQ(log, (std::vector<std::string>{"after@8"})) << "the emptied queue takes events again";
}

TEST_F(EventsTest, CreateEventRefusesInconsistentArguments) {
  struct Case {
    const char *what;
    UINT32 type;
    EFI_TPL tpl;
    EFI_EVENT_NOTIFY notify;
    EFI_STATUS expected;
  };
  // The refused rows each break one rule. The plain event shows that a missing function and a
  // level of 0 are fine when no notify bit is set.
  const Case cases[] = {
      {"signal and wait together", EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT, TPL_CALLBACK, Record,
       EFI_INVALID_PARAMETER},
      {"notify type without a function", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, nullptr, EFI_INVALID_PARAMETER},
      {"notify at TPL_APPLICATION", EVT_NOTIFY_SIGNAL, TPL_APPLICATION, Record, EFI_INVALID_PARAMETER},
      {"notify at TPL_HIGH_LEVEL", EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL, Record, EFI_INVALID_PARAMETER},
      {"unknown type bit", 0x00000400, TPL_CALLBACK, Record, EFI_INVALID_PARAMETER},
      {"plain event", 0, 0, nullptr, EFI_SUCCESS},
      {"timer with wait notify", EVT_TIMER | EVT_NOTIFY_WAIT, TPL_NOTIFY, Record, EFI_SUCCESS},
  };
  // Passed as context to every case but not used, since none of these events is signalled or given
  // a timer.
  Note note{"x", &log};
  for (const Case &c : cases) {
    EFI_EVENT event = nullptr;
    EXPECT_EQ(bs->CreateEvent(c.type, c.tpl, c.notify, &note, &event), c.expected) << c.what;
  }
}

TEST_F(EventsTest, CheckEventConsumesTheSignalAndRefusesNotifySignalEvents) {
  EFI_EVENT plain = nullptr;
  ASSERT_EQ(bs->CreateEvent(0, 0, nullptr, nullptr, &plain), EFI_SUCCESS);
  EXPECT_EQ(bs->CheckEvent(plain), EFI_NOT_READY);
  bs->SignalEvent(plain);
  EXPECT_EQ(bs->CheckEvent(plain), EFI_SUCCESS);
  // The successful check above reset the event, so one signal satisfies one check.
  EXPECT_EQ(bs->CheckEvent(plain), EFI_NOT_READY);
  EXPECT_EQ(bs->CheckEvent(NotifyEvent("cb", TPL_CALLBACK)), EFI_INVALID_PARAMETER);
}

TEST_F(EventsTest, TimersFireAsStallAdvancesTheVirtualClock) {
  EFI_EVENT periodic = nullptr;
  notes_for_timer_ = std::make_unique<Note>(Note{"tick", &log});
  ASSERT_EQ(
      bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Record, notes_for_timer_.get(), &periodic),
      EFI_SUCCESS);
  // SetTimer counts in units of 100 ns, so 10 ms is 100,000 units.
  ASSERT_EQ(bs->SetTimer(periodic, TimerPeriodic, 10 * 1000 * 10), EFI_SUCCESS);  // 10 ms
  // Stall counts in microseconds. These 25 ms pass the expiries at 10 and 20 ms; the next stall
  // ends at 35 ms and passes only the one at 30 ms.
  bs->Stall(25 * 1000);
  EXPECT_EQ(log.size(), 1u) << "two periods passed inside one stall; the notification ran once for them";
  bs->Stall(10 * 1000);
  EXPECT_EQ(log.size(), 2u);

  EFI_EVENT oneShot = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &oneShot), EFI_SUCCESS);
  ASSERT_EQ(bs->SetTimer(oneShot, TimerRelative, 50 * 10), EFI_SUCCESS);  // 50 us
  // A value that a wait on a single event cannot return, so the check below proves that index was
  // written.
  UINTN index = 99;
  UINT64 before = platform.Clock().Microseconds();
  ASSERT_EQ(bs->WaitForEvent(1, &oneShot, &index), EFI_SUCCESS);
  EXPECT_EQ(index, 0u);
  // The periodic timer is next due at 40 ms, 5 ms away, so it does not come into this wait.
  EXPECT_EQ(platform.Clock().Microseconds() - before, 50u) << "WaitForEvent jumps to the timer";
}

}  // namespace
}  // namespace sim::test
