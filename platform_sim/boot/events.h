// Events, timers and task priority levels, as a DXE core keeps them: notification functions of
// signalled events are queued per TPL and run when the TPL drops below their level, the higher
// level first and in signalling order within a level.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "firmware_support/uefi/system_table.h"
#include "platform_sim/boot/insert_only_index.h"

namespace sim {

class Platform;

inline constexpr EFI_GUID kEventGroupExitBootServices =
    FW_GUID(0x27ABF055, 0xB1B8, 0x4C26, 0x80, 0x48, 0x74, 0x8F, 0x37, 0xBA, 0xA2, 0xDF);
inline constexpr EFI_GUID kEventGroupVirtualAddressChange =
    FW_GUID(0x13FA7698, 0xC831, 0x49C7, 0x87, 0xEA, 0x8F, 0x43, 0xFC, 0xC2, 0x51, 0x96);

class EventManager {
 public:
  explicit EventManager(Platform &platform);
  ~EventManager();

  // Boot services.
  EFI_TPL RaiseTpl(EFI_TPL newTpl);
  void RestoreTpl(EFI_TPL oldTpl);
  EFI_STATUS CreateEvent(UINT32 type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notifyFunction, const void *context,
                         const EFI_GUID *group, EFI_EVENT *event);
  EFI_STATUS SetTimer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 triggerTime);
  EFI_STATUS WaitForEvent(UINTN count, EFI_EVENT *events, UINTN *index);
  EFI_STATUS SignalEvent(EFI_EVENT event);
  EFI_STATUS CloseEvent(EFI_EVENT event);
  EFI_STATUS CheckEvent(EFI_EVENT event);

  // Simulator side.
  EFI_TPL CurrentTpl() const { return currentTpl_; }
  bool IsLiveEvent(EFI_EVENT event) const;
  // ": event #N" for an event made here (open or closed), ": NULL", or nothing: misuse lines
  // name events by number so that two runs log the same text.
  std::string EventSuffix(EFI_EVENT event) const;
  // Signals every event of a group (as a member of the group would); used for the groups the
  // core itself signals, such as exit-boot-services.
  void SignalGroup(const EFI_GUID &group);
  // Virtual time in 100 ns units; Stall and WaitForEvent advance it and fire due timers.
  UINT64 Now100ns() const;
  void AdvanceTime(UINT64 delta100ns);
  // Events still open, for leak reports.
  size_t OpenEventCount() const { return openCount_; }
  // Every signal given to an event group, in order: a SignalEvent on a member of the group (all
  // its members are signalled) or a SignalGroup. Observers learn from it whether a group's
  // moment (end of DXE, ready to boot) has come.
  const std::vector<EFI_GUID> &GroupSignals() const { return groupSignals_; }
  bool GroupSignalled(const EFI_GUID &group) const;

  // Raises to at least `tpl` without the misuse check of RaiseTPL; the matching Restore runs
  // what became pending. Used by services that must not run notifications half-way.
  EFI_TPL Lock(EFI_TPL tpl = TPL_NOTIFY);
  void Unlock(EFI_TPL previous);

 private:
  struct Event {
    UINT64 signature;
    UINT64 id;
    bool alive;
    UINT32 type;
    EFI_TPL notifyTpl;
    EFI_EVENT_NOTIFY notifyFunction;
    void *context;
    bool inGroup;
    EFI_GUID group;
    UINT32 signalCount;
    bool queued;
    bool timerArmed;
    bool timerPeriodic;
    UINT64 timerDue;
    UINT64 timerPeriod;
  };

  // The signalled events of one TPL in signalling order: a vector read from `head`, emptied
  // when the last one is taken (a queue per level costs nothing until it is used).
  struct NotifyQueue {
    std::vector<Event *> events;
    size_t head = 0;
    bool Empty() const;
    Event *PopFront();
  };

  Event *Find(EFI_EVENT event) const;
  Event *Require(EFI_EVENT event, const char *service);
  void SignalOne(Event *event);
  void Queue(Event *event);
  void Dequeue(Event *event);
  void DispatchAbove(EFI_TPL tpl);
  void FireDueTimers();
  bool NextTimerDue(UINT64 *due) const;

  Platform &platform_;
  EFI_TPL currentTpl_ = TPL_APPLICATION;
  UINT64 nextId_ = 1;
  std::array<NotifyQueue, TPL_HIGH_LEVEL + 1> queues_;
  UINT64 pendingLevels_ = 0;  // bit N: queues_[N] holds an event
  // Closed events stay allocated for the life of the platform so that a stale EFI_EVENT is
  // recognised instead of aliasing a new one.
  std::vector<std::unique_ptr<Event>> all_;
  InsertOnlyIndex<const void *, Event *, std::hash<const void *>> byAddress_;  // open or closed
  size_t openCount_ = 0;
  std::vector<EFI_GUID> groupSignals_;
};

}  // namespace sim
