/*
 * Implements events, timers and task priority levels on a simulated clock. Signalling marks an
 * event and, for signal-type events, places it in the queue of its notify level; its function runs
 * when Unlock or RestoreTpl calls DispatchAbove, which drains the queues above the level being
 * returned to, highest first. Timers fire from CheckEvent and AdvanceTime, and WaitForEvent moves
 * the clock itself. The queues, the pendingLevels_ bit mask and each event's queued flag must
 * change together.
 */
#include "platform_sim/boot/events.h"

#include <bit>
#include <cstddef>
#include <cstdio>
#include <string>

#include "platform_sim/boot/guid_util.h"
#include "platform_sim/console/input_wait.h"
#include "platform_sim/platform.h"
#include "platform_sim/trap/image_guard.h"

namespace sim {
namespace {

constexpr UINT64 kEventSignature = 0x544E5645'4D495345ULL;  // "ESIMEVNT"
constexpr UINT32 kPlainTypeBits = EVT_TIMER | EVT_RUNTIME | EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL;

}  // namespace

EventManager::EventManager(Platform &platform) : platform_(platform) {}
EventManager::~EventManager() = default;

// The handle is looked up by address and not dereferenced here. Closed events stay in the map and
// are told apart by alive.
EventManager::Event *EventManager::Find(EFI_EVENT event) const {
  Event *const *found = byAddress_.Find(event);
  return found == nullptr || !(*found)->alive ? nullptr : *found;
}

EventManager::Event *EventManager::Require(EFI_EVENT event, const char *service) {
  Event *found = Find(event);
  if (found != nullptr) return found;
  const std::string suffix = EventSuffix(event);
  const bool closed = event != nullptr && !suffix.empty();
  platform_.Misuse().Report(service, (closed ? "event already closed" : "not an event") + suffix);
  return nullptr;
}

std::string EventManager::EventSuffix(EFI_EVENT event) const {
  if (event == nullptr) return ": NULL";
  Event *const *found = byAddress_.Find(event);
  return found == nullptr ? std::string() : ": event #" + std::to_string((*found)->id);
}

bool EventManager::IsLiveEvent(EFI_EVENT event) const {
  return Find(event) != nullptr;
}

EFI_TPL EventManager::RaiseTpl(EFI_TPL newTpl) {
  EFI_TPL old = currentTpl_;
  if (newTpl > TPL_HIGH_LEVEL) {
    platform_.Misuse().Report("RaiseTPL", "TPL " + std::to_string(newTpl) + " above TPL_HIGH_LEVEL");
    newTpl = TPL_HIGH_LEVEL;
  }
  if (newTpl < old) {
    platform_.Misuse().Report("RaiseTPL",
                              "from " + std::to_string(old) + " down to " + std::to_string(newTpl));
    return old;
  }
  currentTpl_ = newTpl;
  return old;
}

void EventManager::RestoreTpl(EFI_TPL oldTpl) {
  if (oldTpl > currentTpl_) {
    platform_.Misuse().Report("RestoreTPL",
                              "from " + std::to_string(currentTpl_) + " up to " + std::to_string(oldTpl));
    return;
  }
  // Dispatch comes first: each waiting notification runs at its own level, and only then does the
  // caller's level apply.
  DispatchAbove(oldTpl);
  currentTpl_ = oldTpl;
}

// Raises without a report and never lowers. The result must go to Unlock, which runs what was
// queued meanwhile above that level.
EFI_TPL EventManager::Lock(EFI_TPL tpl) {
  EFI_TPL old = currentTpl_;
  if (tpl > currentTpl_) currentTpl_ = tpl;
  return old;
}

void EventManager::Unlock(EFI_TPL previous) {
  DispatchAbove(previous);
  currentTpl_ = previous;
}

bool EventManager::NotifyQueue::Empty() const {
  return head == events.size();
}

EventManager::Event *EventManager::NotifyQueue::PopFront() {
  // The queue must not be empty. Taken entries stay in front of head until the last one goes,
  // which spares moving the rest at each pop.
  Event *event = events[head++];
  if (Empty()) {
    events.clear();
    head = 0;
  }
  return event;
}

void EventManager::DispatchAbove(EFI_TPL tpl) {
  if (tpl >= TPL_HIGH_LEVEL) return;
  for (;;) {
    // The highest level above `tpl` with notifications queued.
    const UINT64 above = pendingLevels_ & ~((UINT64{2} << tpl) - 1);
    if (above == 0) return;
    // With tpl 4 the mask drops bits 0 to 4; if levels 8 and 16 wait, above is 0x10100, its width
    // is 17 and level 16 goes first.
    const EFI_TPL level = static_cast<EFI_TPL>(std::bit_width(above) - 1);
    currentTpl_ = level;
    NotifyQueue &queue = queues_[level];
    // A notification may signal more events: higher levels run nested inside its own signal call,
    // this level joins the queue here, and lower ones wait for a later pass.
    while (!queue.Empty()) {
      Event *event = queue.PopFront();
      // Mask and flag are cleared before the call, so that the function can queue its own event
      // again.
      if (queue.Empty()) pendingLevels_ &= ~(UINT64{1} << level);
      event->queued = false;
      // A signal-type event is ready for its next signal from here. A wait-type event keeps its
      // count, which CheckEvent reads.
      if (event->type & EVT_NOTIFY_SIGNAL) event->signalCount = 0;
      // A fault or an exception of the machine (a reset, a halt) in a notification function
      // unwinds through the core to whoever signalled; the level the signaller runs at comes
      // back with it, and what is still queued runs at the next restore.
      try {
        EFI_EVENT_NOTIFY notify = event->notifyFunction;
        RunCodeAt(reinterpret_cast<const void *>(notify), [&] { notify(event, event->context); });
      } catch (...) {
        currentTpl_ = tpl;
        throw;
      }
      // A notification that lowered the TPL is a bug in it; the core puts the level back.
      if (currentTpl_ != level) {
        platform_.Misuse().Report("notify function", "returned at TPL " + std::to_string(currentTpl_) +
                                                         " instead of " + std::to_string(level));
        currentTpl_ = level;
      }
    }
  }
}

EFI_STATUS EventManager::CreateEvent(UINT32 type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notifyFunction,
                                     const void *context, const EFI_GUID *group, EFI_EVENT *event) {
  if (event == nullptr) return EFI_INVALID_PARAMETER;
  // Compared as whole values, since both carry bits outside kPlainTypeBits. Both also include
  // EVT_NOTIFY_SIGNAL, so they need a function and a valid level below.
  bool special = type == EVT_SIGNAL_EXIT_BOOT_SERVICES || type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE;
  if (!special && (type & ~kPlainTypeBits) != 0) return EFI_INVALID_PARAMETER;
  if ((type & EVT_NOTIFY_SIGNAL) && (type & EVT_NOTIFY_WAIT)) return EFI_INVALID_PARAMETER;
  // The two special signal types stand for event groups the core signals itself.
  EFI_GUID groupGuid{};
  bool inGroup = false;
  if (special) {
    if (group != nullptr) return EFI_INVALID_PARAMETER;
    groupGuid =
        type == EVT_SIGNAL_EXIT_BOOT_SERVICES ? kEventGroupExitBootServices : kEventGroupVirtualAddressChange;
    inGroup = true;
  } else if (group != nullptr) {
    groupGuid = *group;
    inGroup = true;
  }
  if (type & (EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT)) {
    if (notifyFunction == nullptr) return EFI_INVALID_PARAMETER;
    if (notifyTpl <= TPL_APPLICATION || notifyTpl >= TPL_HIGH_LEVEL) return EFI_INVALID_PARAMETER;
  }
  auto created = std::make_unique<Event>();
  Event *e = created.get();
  *e = Event{};
  e->signature = kEventSignature;
  e->id = nextId_++;
  e->alive = true;
  e->type = type;
  e->notifyTpl = notifyTpl;
  e->notifyFunction = notifyFunction;
  e->context = const_cast<void *>(context);
  e->inGroup = inGroup;
  e->group = groupGuid;
  // all_ owns the event and the handle is its address, which stays valid while the vector of
  // pointers grows.
  all_.push_back(std::move(created));
  byAddress_.Add(e, e);
  ++openCount_;
  *event = e;
  return EFI_SUCCESS;
}

void EventManager::Queue(Event *event) {
  if (event->queued) return;
  event->queued = true;
  queues_[event->notifyTpl].events.push_back(event);
  pendingLevels_ |= UINT64{1} << event->notifyTpl;
}

void EventManager::Dequeue(Event *event) {
  if (!event->queued) return;
  NotifyQueue &queue = queues_[event->notifyTpl];
  auto &events = queue.events;
  for (auto it = events.begin() + static_cast<std::ptrdiff_t>(queue.head); it != events.end(); ++it) {
    if (*it == event) {
      events.erase(it);
      break;
    }
  }
  if (queue.Empty()) {
    events.clear();
    queue.head = 0;
    // A bit left set over an empty queue would keep DispatchAbove looping for ever.
    pendingLevels_ &= ~(UINT64{1} << event->notifyTpl);
  }
  event->queued = false;
}

void EventManager::SignalOne(Event *event) {
  // The count is 0 or 1: signals that arrive before it is reset merge into one.
  if (event->signalCount != 0) return;
  event->signalCount = 1;
  if (event->type & EVT_NOTIFY_SIGNAL) Queue(event);
}

EFI_STATUS EventManager::SignalEvent(EFI_EVENT event) {
  Event *e = Require(event, "SignalEvent");
  if (e == nullptr) return EFI_INVALID_PARAMETER;
  // The whole group is queued before any of its notifications runs; Unlock then runs those above
  // the caller's level, highest first.
  EFI_TPL old = Lock(TPL_HIGH_LEVEL);
  if (e->inGroup) {
    EFI_GUID group = e->group;
    groupSignals_.push_back(group);
    for (const auto &member : all_)
      if (member->alive && member->inGroup && member->group == group) SignalOne(member.get());
  } else {
    SignalOne(e);
  }
  Unlock(old);
  return EFI_SUCCESS;
}

void EventManager::SignalGroup(const EFI_GUID &group) {
  groupSignals_.push_back(group);
  EFI_TPL old = Lock(TPL_HIGH_LEVEL);
  for (const auto &member : all_)
    if (member->alive && member->inGroup && member->group == group) SignalOne(member.get());
  Unlock(old);
}

bool EventManager::GroupSignalled(const EFI_GUID &group) const {
  for (const auto &g : groupSignals_)
    if (g == group) return true;
  return false;
}

EFI_STATUS EventManager::CloseEvent(EFI_EVENT event) {
  Event *e = Require(event, "CloseEvent");
  if (e == nullptr) return EFI_INVALID_PARAMETER;
  // Taken off its queue first, so a pending notification does not run after the close. The object
  // itself stays in all_, which lets later use be reported as already closed.
  Dequeue(e);
  e->alive = false;
  e->timerArmed = false;
  --openCount_;
  platform_.Handles().ForgetNotifyEvent(e);
  return EFI_SUCCESS;
}

EFI_STATUS EventManager::CheckEvent(EFI_EVENT event) {
  Event *e = Require(event, "CheckEvent");
  if (e == nullptr) return EFI_INVALID_PARAMETER;
  if (e->type & EVT_NOTIFY_SIGNAL) return EFI_INVALID_PARAMETER;
  FireDueTimers();
  if (e->signalCount == 0 && (e->type & EVT_NOTIFY_WAIT)) {
    // A wait event's notification runs so that it can signal the event.
    EFI_TPL old = Lock(TPL_HIGH_LEVEL);
    // For a caller at or above the event's own level the function does not run now: it stays
    // queued until the level drops.
    Queue(e);
    Unlock(old);
  }
  if (e->signalCount != 0) {
    e->signalCount = 0;
    return EFI_SUCCESS;
  }
  if (platform_.Input().IsKeyEvent(event)) platform_.Input().NoKey("CheckEvent(ConIn.WaitForKey)");
  return EFI_NOT_READY;
}

EFI_STATUS EventManager::WaitForEvent(UINTN count, EFI_EVENT *events, UINTN *index) {
  if (count == 0 || events == nullptr || index == nullptr) return EFI_INVALID_PARAMETER;
  if (currentTpl_ != TPL_APPLICATION) return EFI_UNSUPPORTED;
  for (;;) {
    for (UINTN i = 0; i < count; ++i) {
      EFI_STATUS status = CheckEvent(events[i]);
      // The lowest index wins, and an invalid event ends the wait with its error and index.
      if (status != EFI_NOT_READY) {
        *index = i;
        return status;
      }
    }
    UINT64 due;
    // With no timer armed, moving the clock cannot signal anything, so the wait is reported
    // instead of hanging.
    if (!NextTimerDue(&due)) {
      for (UINTN i = 0; i < count; ++i)
        if (platform_.Input().IsKeyEvent(events[i]))
          platform_.Input().WaitsForEver("WaitForEvent(ConIn.WaitForKey)");
      platform_.Misuse().Report("WaitForEvent", "would wait for ever: no event can become signalled");
      *index = 0;
      return EFI_NOT_READY;
    }
    AdvanceTime(due > Now100ns() ? due - Now100ns() : 0);
  }
}

EFI_STATUS EventManager::SetTimer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 triggerTime) {
  Event *e = Require(event, "SetTimer");
  if (e == nullptr) return EFI_INVALID_PARAMETER;
  if ((e->type & EVT_TIMER) == 0 || type > TimerRelative) return EFI_INVALID_PARAMETER;
  e->timerArmed = type != TimerCancel;
  if (!e->timerArmed) return EFI_SUCCESS;
  // A period of 0 means "at the next timer tick"; the simulated tick is 1 ms.
  UINT64 delay = triggerTime == 0 ? 10000 : triggerTime;
  e->timerPeriodic = type == TimerPeriodic;
  e->timerPeriod = delay;
  e->timerDue = Now100ns() + delay;
  return EFI_SUCCESS;
}

bool EventManager::NextTimerDue(UINT64 *due) const {
  bool any = false;
  for (const auto &e : all_) {
    if (!e->alive || !e->timerArmed) continue;
    if (!any || e->timerDue < *due) *due = e->timerDue;
    any = true;
  }
  return any;
}

void EventManager::FireDueTimers() {
  UINT64 now = Now100ns();
  EFI_TPL old = Lock(TPL_HIGH_LEVEL);
  for (size_t i = 0; i < all_.size(); ++i) {
    Event *e = all_[i].get();
    if (!e->alive || !e->timerArmed || e->timerDue > now) continue;
    if (e->timerPeriodic) {
      // Missed periods merge into one signal: with period 10000, due 10000 and now 35000, 25000 /
      // 10000 + 1 = 3 periods move due to 40000. SetTimer never stores a zero period, so the
      // division is defined.
      e->timerDue += e->timerPeriod * ((now - e->timerDue) / e->timerPeriod + 1);
    } else {
      e->timerArmed = false;
    }
    if (e->inGroup) {
      for (const auto &member : all_)
        if (member->alive && member->inGroup && member->group == e->group) SignalOne(member.get());
    } else {
      SignalOne(e);
    }
  }
  Unlock(old);
}

UINT64 EventManager::Now100ns() const {
  return platform_.Clock().Microseconds() * 10;
}

void EventManager::AdvanceTime(UINT64 delta100ns) {
  // Rounded up to whole microseconds: 25 units become 3. Rounding down could leave a remainder
  // under 10 that advances by 0, and WaitForEvent would never reach the due time.
  platform_.Clock().Advance((delta100ns + 9) / 10);
  FireDueTimers();
}

}  // namespace sim
