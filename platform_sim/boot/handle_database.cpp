/*
 * Keeps the table of handles, the protocol interfaces installed on them, the opens held on each
 * interface and the notification registrations. An interface record hangs on two lists at once,
 * that of its handle and that of its protocol, and installing and removing must change both
 * together. Services turn an incoming handle into a live record by address lookup, do their work
 * through the private helpers, and signal registered events after an installation. Removal first
 * asks the connector to stop the drivers, which may call back in here, so interface pointers have
 * to be looked up again afterwards. Sequence numbers drawn at installation let registrations tell
 * new interfaces from those already handed out.
 */
#include "platform_sim/boot/handle_database.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform_sim/boot/device_path_bytes.h"
#include "platform_sim/platform.h"

namespace sim {
namespace {

constexpr UINT64 kHandleSignature = 0x4C444E48'4D495348ULL;        // "HSIMHNDL"
constexpr UINT64 kRegistrationSignature = 0x59464954'4D49534EULL;  // "NSIMTIFY"

// Matches the whole value, not single bits, so BY_DRIVER with EXCLUSIVE is the one combination
// accepted; 0 or, say, GET_PROTOCOL with EXCLUSIVE is rejected.
bool IsValidOpenAttribute(UINT32 attributes) {
  switch (attributes) {
    case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
    case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
    case EFI_OPEN_PROTOCOL_TEST_PROTOCOL:
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
    case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
      return true;
    default:
      return false;
  }
}

}  // namespace

// One installed protocol on one handle. A reinstallation keeps the record and changes its
// interface pointer and sequence, so the handle's list and its cached device path stay valid.
struct HandleDatabase::Interface_ {
  EFI_GUID guid;
  void *interface;
  // Taken from a rising counter at installation and again at reinstallation; registrations compare
  // their position with it.
  UINT64 sequence;
  Handle *handle;
  ProtocolEntry *entry;  // the protocol's list this interface is on
  // One element per distinct agent, controller and attributes; repeats raise its openCount. Test
  // opens leave no element.
  std::vector<OpenInfo> opens;
};

// The address of this object is the EFI_HANDLE that callers hold. A retired handle stays allocated
// with alive cleared, so a stale EFI_HANDLE can still be recognised and named by its number.
struct HandleDatabase::Handle {
  UINT64 signature;
  // HandleId answers 0 for an unknown address, so no handle may carry the number 0.
  UINT64 id;
  bool alive;
  // Installation order; each GUID beside its record, so that finding one reads no record.
  struct Installed {
    EFI_GUID guid;
    Interface_ *record;  // in interfaceRecords_
  };
  std::vector<Installed> protocols;
  // The device path among `protocols`, which every search by device path asks each handle for.
  Interface_ *devicePath = nullptr;
};

// Made at the first installation or registration for a GUID and kept when its lists run empty.
// ProtocolsPerHandle gives out pointers to guid, so an entry must stay at its address.
struct HandleDatabase::ProtocolEntry {
  EFI_GUID guid;
  std::vector<Interface_ *> interfaces;  // installation order (sequence ascending)
  std::vector<Registration *> notifies;
};

// The address of this object is the registration key given to the caller. LocateHandle,
// LocateHandleBuffer and LocateProtocol move the same position, so an interface taken through one
// is not offered again by another.
struct HandleDatabase::Registration {
  UINT64 signature;
  EFI_EVENT event;
  ProtocolEntry *entry;
  UINT64 position;  // sequence of the last interface handed out
  // Cleared when the event is forgotten; the object stays in registrations_, so its address cannot
  // become the key of a later registration.
  bool alive;
};

HandleDatabase::HandleDatabase(Platform &platform) : platform_(platform) {}
HandleDatabase::~HandleDatabase() = default;

// ---------------------------------------------------------------------------------------------
// Lookups.

HandleDatabase::Handle *HandleDatabase::FindHandle(EFI_HANDLE handle) const {
  // The handle serves as a lookup key and is not dereferenced here, so a stray pointer value
  // simply is not found. Retired handles are found but answered as nullptr.
  Handle *const *found = byAddress_.Find(handle);
  return found == nullptr || !(*found)->alive ? nullptr : *found;
}

bool HandleDatabase::IsHandle(EFI_HANDLE handle) const {
  return FindHandle(handle) != nullptr;
}

bool HandleDatabase::RequireHandle(EFI_HANDLE handle, const char *service, const char *role) {
  return LiveOrReport(handle, service, role) != nullptr;
}

// Gives the live record, or reports one misuse line and returns nullptr. The text separates three
// cases: a NULL handle, a handle that once existed (its number is known), and a value that was no
// handle at all.
HandleDatabase::Handle *HandleDatabase::LiveOrReport(EFI_HANDLE handle, const char *service,
                                                     const char *role) {
  if (Handle *h = FindHandle(handle)) return h;
  std::string what = std::string(role);
  if (handle == nullptr)
    what += " is NULL";
  else if (HandleId(handle) != 0)
    what += " no longer exists" + HandleSuffix(handle);
  else
    what += " is not a handle";
  platform_.Misuse().Report(service, what);
  return nullptr;
}

// Unlike FindHandle this ignores alive, which is what lets reports name a handle that is gone.
UINT64 HandleDatabase::HandleId(EFI_HANDLE handle) const {
  Handle *const *found = byAddress_.Find(handle);
  return found == nullptr ? 0 : (*found)->id;
}

std::string HandleDatabase::HandleSuffix(EFI_HANDLE handle) const {
  if (handle == nullptr) return ": NULL";
  UINT64 id = HandleId(handle);
  return id == 0 ? std::string() : ": handle #" + std::to_string(id);
}

// Creates the entry when it is missing, so a notification can be registered before the first
// interface of that protocol exists. Pure searches use FindEntry and leave protocols_ unchanged.
HandleDatabase::ProtocolEntry &HandleDatabase::Entry(const EFI_GUID &guid) {
  if (ProtocolEntry *known = FindEntry(guid)) return *known;
  auto created = std::make_unique<ProtocolEntry>();
  created->guid = guid;
  return *protocols_.Add(guid, std::move(created));
}

HandleDatabase::ProtocolEntry *HandleDatabase::FindEntry(const EFI_GUID &guid) const {
  const std::unique_ptr<ProtocolEntry> *found = protocols_.Find(guid);
  return found == nullptr ? nullptr : found->get();
}

HandleDatabase::Interface_ *HandleDatabase::FindInterface(Handle *handle, const EFI_GUID &guid) const {
  // Accepting nullptr lets callers pass the result of FindHandle straight in.
  if (handle == nullptr) return nullptr;
  // Answers from the cached pointer, which is right as long as Install and RemoveInterface keep
  // devicePath in step with the protocols list.
  if (guid == EFI_DEVICE_PATH_PROTOCOL_GUID) return handle->devicePath;
  for (const Handle::Installed &p : handle->protocols)
    if (p.guid == guid) return p.record;
  return nullptr;
}

// A nullptr result has two meanings: the protocol is not on a live handle, or it was installed
// with a null interface pointer.
void *HandleDatabase::Interface(EFI_HANDLE handle, const EFI_GUID &protocol) const {
  Interface_ *found = FindInterface(FindHandle(handle), protocol);
  return found == nullptr ? nullptr : found->interface;
}

std::vector<EFI_HANDLE> HandleDatabase::Handles() const {
  std::vector<EFI_HANDLE> handles;
  handles.reserve(liveCount_);
  for (const auto &h : all_)
    if (h->alive) handles.push_back(h.get());
  return handles;
}

std::vector<EFI_HANDLE> HandleDatabase::HandlesWith(const EFI_GUID &protocol) const {
  std::vector<EFI_HANDLE> handles;
  HandlesWith(protocol, handles);
  return handles;
}

// Handles come in installation order, with a reinstalled interface moved to the end. No alive
// check is needed, because a handle is retired only once its last interface has left these lists.
void HandleDatabase::HandlesWith(const EFI_GUID &protocol, std::vector<EFI_HANDLE> &handles) const {
  handles.clear();
  if (ProtocolEntry *entry = FindEntry(protocol)) {
    handles.reserve(entry->interfaces.size());
    for (Interface_ *i : entry->interfaces) handles.push_back(i->handle);
  }
}

std::vector<EFI_GUID> HandleDatabase::Protocols(EFI_HANDLE handle) const {
  std::vector<EFI_GUID> guids;
  if (Handle *h = FindHandle(handle))
    for (const auto &p : h->protocols) guids.push_back(p.guid);
  return guids;
}

std::vector<OpenInfo> HandleDatabase::Opens(EFI_HANDLE handle, const EFI_GUID &protocol) const {
  Interface_ *found = FindInterface(FindHandle(handle), protocol);
  return found == nullptr ? std::vector<OpenInfo>{} : found->opens;
}

// Collects the children opened through any protocol of the controller; a null agent accepts the
// opens of all agents. A child opened through two protocols is returned once.
std::vector<EFI_HANDLE> HandleDatabase::ChildrenOf(EFI_HANDLE controller, EFI_HANDLE agent) const {
  std::vector<EFI_HANDLE> children;
  Handle *h = FindHandle(controller);
  if (h == nullptr) return children;
  for (const auto &p : h->protocols) {
    for (const OpenInfo &open : p.record->opens) {
      if ((open.attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) == 0) continue;
      if (agent != nullptr && open.agent != agent) continue;
      // An open can outlast its child controller, so children that have been retired are left out.
      if (!IsHandle(open.controller)) continue;
      if (std::find(children.begin(), children.end(), open.controller) == children.end())
        children.push_back(open.controller);
    }
  }
  return children;
}

std::vector<EFI_HANDLE> HandleDatabase::DriversOf(EFI_HANDLE controller) const {
  std::vector<EFI_HANDLE> agents;
  Handle *h = FindHandle(controller);
  if (h == nullptr) return agents;
  for (const auto &p : h->protocols)
    for (const OpenInfo &open : p.record->opens)
      if ((open.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) &&
          std::find(agents.begin(), agents.end(), open.agent) == agents.end())
        agents.push_back(open.agent);
  return agents;
}

std::vector<AgentOpen> HandleDatabase::OpensBy(EFI_HANDLE agent) const {
  std::vector<AgentOpen> held;
  // OpenProtocol puts an agent in openers_ whenever it records an open, so absence proves there is
  // nothing to find and saves the walk over all handles. Presence proves nothing, since
  // CloseProtocol leaves the agent in the set.
  if (!openers_.contains(agent)) return held;
  for (const auto &h : all_) {
    if (!h->alive) continue;
    for (const auto &p : h->protocols)
      for (const OpenInfo &open : p.record->opens)
        if (open.agent == agent) held.push_back(AgentOpen{h.get(), p.guid, open});
  }
  return held;
}

// Removes the agent's opens on all live handles and leaves the interfaces installed. No driver is
// asked to stop and no misuse is reported.
void HandleDatabase::DropOpensBy(EFI_HANDLE agent) {
  // Only an agent that opened something since its last drop can hold an open.
  if (openers_.erase(agent) == 0) return;
  for (const auto &h : all_) {
    if (!h->alive) continue;
    for (const auto &p : h->protocols) {
      auto &opens = p.record->opens;
      opens.erase(
          std::remove_if(opens.begin(), opens.end(), [&](const OpenInfo &o) { return o.agent == agent; }),
          opens.end());
    }
  }
}

// Adds a line to the history with the image running at that moment. The handle number and
// interface pointer are stored by value, so the line still reads correctly after the interface is
// removed.
void HandleDatabase::Record(ProtocolRecord::Kind kind, Handle *handle, const EFI_GUID &guid,
                            void *interface) {
  records_.push_back(
      ProtocolRecord{kind, handle->id, handle, guid, interface, platform_.Images().RunningImage()});
}

// ---------------------------------------------------------------------------------------------
// Installation and removal.

void HandleDatabase::Notify(ProtocolEntry &entry) {
  // The events are copied first because signalling may run functions that register or forget
  // notifications, which would change entry.notifies during the loop.
  std::vector<EFI_EVENT> events;
  for (Registration *r : entry.notifies)
    if (r->alive) events.push_back(r->event);
  for (EFI_EVENT e : events) platform_.Events().SignalEvent(e);
}

// Adds one interface, creating the handle when *handle is null. A non-null *handle must already
// have been checked as live, since h is used without a null test below. A GUID the handle already
// carries is refused before anything changes.
EFI_STATUS HandleDatabase::Install(EFI_HANDLE *handle, const EFI_GUID &guid, void *interface, bool notify) {
  Handle *h = nullptr;
  if (*handle != nullptr) {
    h = FindHandle(*handle);
    if (FindInterface(h, guid) != nullptr) return EFI_INVALID_PARAMETER;
  } else {
    auto created = std::make_unique<Handle>();
    h = created.get();
    h->signature = kHandleSignature;
    h->id = nextHandleId_++;
    h->alive = true;
    all_.push_back(std::move(created));
    // Makes the address known to FindHandle; without it the handle returned to the caller would be
    // reported as not being one.
    byAddress_.Add(h, h);
    ++liveCount_;
    *handle = h;
  }
  // Both lists and devicePath keep raw pointers to this record, so interfaceRecords_ must not move
  // its elements as it grows.
  Interface_ *i = &interfaceRecords_.emplace_back();
  i->guid = guid;
  i->interface = interface;
  i->sequence = nextSequence_++;
  i->handle = h;
  ProtocolEntry &entry = Entry(guid);
  i->entry = &entry;
  if (guid == EFI_DEVICE_PATH_PROTOCOL_GUID) h->devicePath = i;
  h->protocols.push_back({guid, i});
  // Appending together with the rising sequence keeps this list sorted, which lets the
  // registration searches stop at the first sequence above their position.
  entry.interfaces.push_back(i);
  Record(ProtocolRecord::Kind::Installed, h, guid, interface);
  // Comes last, so that a notification function finds the interface on the handle and in the
  // protocol's list.
  if (notify) Notify(entry);
  return EFI_SUCCESS;
}

EFI_STATUS HandleDatabase::InstallProtocolInterface(EFI_HANDLE *handle, const EFI_GUID *protocol,
                                                    EFI_INTERFACE_TYPE type, void *interface) {
  if (handle == nullptr || protocol == nullptr || type != EFI_NATIVE_INTERFACE) return EFI_INVALID_PARAMETER;
  if (*handle != nullptr && !RequireHandle(*handle, "InstallProtocolInterface", "Handle"))
    return EFI_INVALID_PARAMETER;
  // Holds back notification functions at TPL_NOTIFY and below until Unlock, when the handle has
  // been stored and the installation is complete.
  EFI_TPL old = platform_.Events().Lock();
  EFI_STATUS status = Install(handle, *protocol, interface, true);
  platform_.Events().Unlock(old);
  return status;
}

// Installs all pairs or none. When *handle is null the first pair creates the handle and the
// following pairs go onto it. The lock spans the whole list, so functions at TPL_NOTIFY and below
// do not see half of it.
EFI_STATUS HandleDatabase::InstallMultiple(EFI_HANDLE *handle,
                                           const std::vector<std::pair<const EFI_GUID *, void *>> &pairs) {
  if (handle == nullptr) return EFI_INVALID_PARAMETER;
  if (*handle != nullptr && !RequireHandle(*handle, "InstallMultipleProtocolInterfaces", "Handle"))
    return EFI_INVALID_PARAMETER;
  // Restores the caller's variable after a failure; for a new handle that means back to null,
  // since the handle made here is retired again.
  EFI_HANDLE original = *handle;
  EFI_TPL old = platform_.Events().Lock();
  EFI_STATUS status = EFI_SUCCESS;
  size_t installed = 0;
  for (const auto &[guid, interface] : pairs) {
    if (guid == nullptr) {
      status = EFI_INVALID_PARAMETER;
      break;
    }
    // A device path that some handle already carries names a device that exists already.
    if (*guid == EFI_DEVICE_PATH_PROTOCOL_GUID && interface != nullptr) {
      auto *remaining = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(interface);
      EFI_HANDLE existing = nullptr;
      // LocateDevicePath moves `remaining` past the part that matched. If only the end node is
      // left, the whole path is already carried by a handle; if further nodes remain, just a
      // parent was found and installation goes on. The size test keeps a malformed path out of the
      // search.
      if (DevicePathSize(remaining) != 0 &&
          LocateDevicePath(&EFI_DEVICE_PATH_PROTOCOL_GUID, &remaining, &existing) == EFI_SUCCESS &&
          IsDevicePathEnd(remaining)) {
        status = EFI_ALREADY_STARTED;
        break;
      }
    }
    status = Install(handle, *guid, interface, true);
    if (EFI_ERROR(status)) break;
    ++installed;
  }
  if (EFI_ERROR(status)) {
    Handle *h = FindHandle(*handle);
    // Undoes the work in reverse. If the third of three pairs fails, installed is 2 and n takes
    // the values 1 and 0; on a handle created by this call, removing pair 0 empties it and retires
    // it.
    for (size_t n = installed; n-- > 0;) {
      Interface_ *i = FindInterface(h, *pairs[n].first);
      // Goes straight to RemoveInterface, so no driver is asked to disconnect during the rollback.
      if (i != nullptr) RemoveInterface(h, i);
    }
    *handle = original;
  }
  platform_.Events().Unlock(old);
  return status;
}

// Unlinks the record from both lists and logs the removal, but does not look at opens; Uninstall
// has to release them first. The record itself stays in interfaceRecords_.
void HandleDatabase::RemoveInterface(Handle *h, Interface_ *interface) {
  Record(ProtocolRecord::Kind::Uninstalled, h, interface->guid, interface->interface);
  auto &list = interface->entry->interfaces;
  list.erase(std::remove(list.begin(), list.end(), interface), list.end());
  // Without this, searches by device path would go on using an interface that is no longer
  // installed.
  if (h->devicePath == interface) h->devicePath = nullptr;
  auto &protocols = h->protocols;
  for (size_t k = 0; k < protocols.size(); ++k) {
    if (protocols[k].record != interface) continue;
    protocols.erase(protocols.begin() + static_cast<std::ptrdiff_t>(k));
    break;
  }
  // A handle ends with its last protocol. The exception is the handle UninstallMultiple is working
  // on, which may have to take its interfaces back.
  if (protocols.empty() && h != deferredHandle_) Retire(h);
}

void HandleDatabase::Retire(Handle *h) {
  // Makes a second call harmless; otherwise liveCount_ would be lowered twice for one handle.
  if (!h->alive) return;
  h->alive = false;
  --liveCount_;
}

// Returns true when nothing holds the interface any more or the interface itself has gone, and
// false when a driver refuses or another kind of open remains. Callers must look the interface up
// again after a true result.
bool HandleDatabase::ReleaseOpens(Handle *h, const EFI_GUID &guid) {
  // Drivers are asked one at a time; each Stop may change the database under us.
  for (;;) {
    Interface_ *i = FindInterface(h, guid);
    if (i == nullptr) return true;
    EFI_HANDLE agent = nullptr;
    for (const OpenInfo &open : i->opens)
      if (open.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) agent = open.agent;
    if (agent == nullptr) break;
    EFI_STATUS status = platform_.Connector().Disconnect(h, agent, nullptr);
    // The driver's Stop may have uninstalled this very protocol, so the earlier pointer cannot be
    // relied on. The handle pointer can, because retired handles stay allocated.
    i = FindInterface(h, guid);
    if (i == nullptr) return true;
    bool stillOpen = std::any_of(i->opens.begin(), i->opens.end(), [&](const OpenInfo &o) {
      return o.agent == agent && (o.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER);
    });
    // The stillOpen test matters even when Disconnect succeeds: a driver that kept its open would
    // be picked again and the loop would not end.
    if (EFI_ERROR(status) || stillOpen) return false;
  }
  Interface_ *i = FindInterface(h, guid);
  auto &opens = i->opens;
  // Opens of these three kinds do not block removal and are discarded. Child-controller opens and
  // plain exclusive opens stay on the list and make the result false.
  opens.erase(std::remove_if(opens.begin(), opens.end(),
                             [](const OpenInfo &o) {
                               return (o.attributes &
                                       (EFI_OPEN_PROTOCOL_GET_PROTOCOL | EFI_OPEN_PROTOCOL_TEST_PROTOCOL |
                                        EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL)) != 0;
                             }),
              opens.end());
  return opens.empty();
}

EFI_STATUS HandleDatabase::Uninstall(Handle *h, const EFI_GUID &guid, void *interface) {
  Interface_ *i = FindInterface(h, guid);
  // The caller must name the interface pointer that is installed, not just its GUID; a mismatch
  // changes nothing.
  if (i == nullptr || i->interface != interface) return EFI_NOT_FOUND;
  if (!ReleaseOpens(h, guid)) {
    // Some drivers may already have been stopped before one refused, so the handle is connected
    // again to restart them.
    platform_.Connector().Connect(h, nullptr, nullptr, TRUE);
    return EFI_ACCESS_DENIED;
  }
  i = FindInterface(h, guid);
  // A driver's Stop removed the interface itself, so there is nothing left for this call to
  // remove.
  if (i == nullptr) return EFI_NOT_FOUND;
  RemoveInterface(h, i);
  return EFI_SUCCESS;
}

EFI_STATUS HandleDatabase::UninstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID *protocol,
                                                      void *interface) {
  if (protocol == nullptr) return EFI_INVALID_PARAMETER;
  if (!RequireHandle(handle, "UninstallProtocolInterface", "Handle")) return EFI_INVALID_PARAMETER;
  return Uninstall(FindHandle(handle), *protocol, interface);
}

// Removes all pairs or puts the removed ones back. Interfaces that are put back get new records
// and sequence numbers, so registrations see them as new and are signalled again.
EFI_STATUS HandleDatabase::UninstallMultiple(EFI_HANDLE handle,
                                             const std::vector<std::pair<const EFI_GUID *, void *>> &pairs) {
  if (!RequireHandle(handle, "UninstallMultipleProtocolInterfaces", "Handle")) return EFI_INVALID_PARAMETER;
  Handle *h = FindHandle(handle);
  // The handle stays while the list is worked through, so that a failure later in the list can
  // put the removed interfaces back on it.
  Handle *outerDeferred = deferredHandle_;
  // The former value is kept because a driver's Stop can lead to a nested call of this method for
  // another handle.
  deferredHandle_ = h;
  size_t removed = 0;
  EFI_STATUS status = EFI_SUCCESS;
  for (const auto &[guid, interface] : pairs) {
    status = guid == nullptr ? EFI_INVALID_PARAMETER : Uninstall(h, *guid, interface);
    if (EFI_ERROR(status)) break;
    ++removed;
  }
  deferredHandle_ = outerDeferred;
  if (EFI_ERROR(status)) {
    EFI_HANDLE target = h;
    // If the third of three pairs fails, removed is 2 and pairs 0 and 1 are installed again in
    // list order. The handle has stayed alive even if its list ran empty.
    for (size_t n = 0; n < removed; ++n) Install(&target, *pairs[n].first, pairs[n].second, true);
  }
  // Performs the retirement that RemoveInterface held back. If an outer call is still working on
  // the same handle, the decision is left to that call.
  if (h->protocols.empty() && h != deferredHandle_) Retire(h);
  // The cause is not passed on: EFI_NOT_FOUND and EFI_ACCESS_DENIED from Uninstall both reach the
  // caller as EFI_INVALID_PARAMETER.
  return EFI_ERROR(status) ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

// Swaps the interface pointer in place, after the drivers using the old one have let go, and then
// connects the handle again so that drivers can start on the new one.
EFI_STATUS HandleDatabase::ReinstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID *protocol,
                                                      void *oldInterface, void *newInterface) {
  if (protocol == nullptr) return EFI_INVALID_PARAMETER;
  if (!RequireHandle(handle, "ReinstallProtocolInterface", "Handle")) return EFI_INVALID_PARAMETER;
  Handle *h = FindHandle(handle);
  Interface_ *i = FindInterface(h, *protocol);
  if (i == nullptr || i->interface != oldInterface) return EFI_NOT_FOUND;
  if (!ReleaseOpens(h, *protocol)) {
    platform_.Connector().Connect(h, nullptr, nullptr, TRUE);
    return EFI_ACCESS_DENIED;
  }
  i = FindInterface(h, *protocol);
  if (i == nullptr) return EFI_NOT_FOUND;
  // Taken only after ReleaseOpens, so the drivers' Stop functions run outside this lock.
  EFI_TPL old = platform_.Events().Lock();
  i->interface = newInterface;
  // The new interface counts as a new installation for the notifications.
  ProtocolEntry &entry = *i->entry;
  entry.interfaces.erase(std::remove(entry.interfaces.begin(), entry.interfaces.end(), i),
                         entry.interfaces.end());
  // The record moves to the end with a fresh number, which keeps the list ascending. With
  // sequences 3 and 5 and a next number of 9, reinstalling the first gives 5 and 9, and a
  // registration at position 5 is offered it again.
  i->sequence = nextSequence_++;
  entry.interfaces.push_back(i);
  Record(ProtocolRecord::Kind::Reinstalled, h, *protocol, newInterface);
  Notify(entry);
  platform_.Events().Unlock(old);
  // Follows Unlock, so notification functions that the lock held back get their turn before
  // drivers are connected.
  platform_.Connector().Connect(h, nullptr, nullptr, TRUE);
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Opening.

EFI_STATUS HandleDatabase::HandleProtocol(EFI_HANDLE handle, const EFI_GUID *protocol, void **interface) {
  // The open is recorded for the core image with no controller, so repeated calls raise one
  // openCount. ReleaseOpens discards such opens, so they do not prevent an uninstall.
  return OpenProtocol(handle, protocol, interface, platform_.CoreImageHandle(), nullptr,
                      EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL);
}

// Checks the arguments, settles conflicts with existing opens, then hands out the interface and
// records the open. Conflicts are examined just for driver and exclusive opens; the other kinds
// succeed beside any holder.
EFI_STATUS HandleDatabase::OpenProtocol(EFI_HANDLE handle, const EFI_GUID *protocol, void **interface,
                                        EFI_HANDLE agent, EFI_HANDLE controller, UINT32 attributes) {
  if (protocol == nullptr) return EFI_INVALID_PARAMETER;
  // A test open may pass a null `interface`, and nothing is written through it. For the other
  // kinds the output is cleared early, so the failures that follow leave it null.
  if (attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
    if (interface == nullptr) return EFI_INVALID_PARAMETER;
    *interface = nullptr;
  }
  Handle *h = LiveOrReport(handle, "OpenProtocol", "Handle");
  if (h == nullptr) return EFI_INVALID_PARAMETER;
  if (!IsValidOpenAttribute(attributes)) return EFI_INVALID_PARAMETER;
  // Decides which handles must be live. Child and driver opens need agent and controller, an
  // exclusive open needs the agent, and the remaining kinds take both values unchecked. A
  // controller cannot be its own child.
  switch (attributes) {
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
      if (!RequireHandle(agent, "OpenProtocol", "AgentHandle") ||
          !RequireHandle(controller, "OpenProtocol", "ControllerHandle") || controller == handle)
        return EFI_INVALID_PARAMETER;
      break;
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
    case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
      if (!RequireHandle(agent, "OpenProtocol", "AgentHandle") ||
          !RequireHandle(controller, "OpenProtocol", "ControllerHandle"))
        return EFI_INVALID_PARAMETER;
      break;
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
      if (!RequireHandle(agent, "OpenProtocol", "AgentHandle")) return EFI_INVALID_PARAMETER;
      break;
    default:
      break;
  }
  Interface_ *i = FindInterface(h, *protocol);
  if (i == nullptr) return EFI_UNSUPPORTED;

  bool wantsDriver = (attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0;
  bool wantsExclusive = (attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE) != 0;
  if (wantsDriver || wantsExclusive) {
    bool exclusiveHeld = false;
    for (const OpenInfo &open : i->opens) {
      bool sameAgent = open.agent == agent;
      if ((open.attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE) != 0) exclusiveHeld = true;
      // A driver repeating its own open gets the interface along with EFI_ALREADY_STARTED,
      // whichever controller it names. Returning inside the loop matters: a repeated BY_DRIVER
      // with EXCLUSIVE open would otherwise meet its own exclusive hold below and be denied.
      if (sameAgent && open.attributes == attributes && wantsDriver) {
        if (attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) *interface = i->interface;
        return EFI_ALREADY_STARTED;
      }
    }
    // Applies to the holder too: an agent repeating a plain exclusive open is denied.
    if (exclusiveHeld) return EFI_ACCESS_DENIED;
    // The agents are copied out because each Disconnect may change the list of opens.
    std::vector<EFI_HANDLE> others;
    for (const OpenInfo &open : i->opens)
      if ((open.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) && open.agent != agent)
        others.push_back(open.agent);
    if (!others.empty()) {
      if (!wantsExclusive) return EFI_ACCESS_DENIED;
      // An exclusive open asks the other drivers to let go first.
      for (EFI_HANDLE other : others) platform_.Connector().Disconnect(handle, other, nullptr);
      // Stopping drivers can remove the protocol or the whole handle, so both are looked up
      // afresh.
      i = FindInterface(FindHandle(handle), *protocol);
      if (i == nullptr) return EFI_UNSUPPORTED;
      // The results of Disconnect are not examined; what counts is whether another driver still
      // holds the interface.
      for (const OpenInfo &open : i->opens)
        if ((open.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) && open.agent != agent) return EFI_ACCESS_DENIED;
    }
  }
  if (attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
    *interface = i->interface;
    // An agent that opens three times with the same controller and attributes ends up with one
    // element whose openCount is 3.
    bool counted = false;
    for (OpenInfo &open : i->opens) {
      if (open.agent == agent && open.controller == controller && open.attributes == attributes) {
        ++open.openCount;
        counted = true;
        break;
      }
    }
    if (!counted) {
      i->opens.push_back(OpenInfo{agent, controller, attributes, 1});
      // Must accompany each new element, because OpensBy and DropOpensBy skip agents missing from
      // this set.
      openers_.insert(agent);
    }
  }
  return EFI_SUCCESS;
}

// Removes all opens of the agent and controller pair, whatever their attributes or openCount: one
// close ends an open that was counted three times. A null controller matches just the opens
// recorded without one.
EFI_STATUS HandleDatabase::CloseProtocol(EFI_HANDLE handle, const EFI_GUID *protocol, EFI_HANDLE agent,
                                         EFI_HANDLE controller) {
  if (protocol == nullptr) return EFI_INVALID_PARAMETER;
  if (!RequireHandle(handle, "CloseProtocol", "Handle") ||
      !RequireHandle(agent, "CloseProtocol", "AgentHandle"))
    return EFI_INVALID_PARAMETER;
  if (controller != nullptr && !RequireHandle(controller, "CloseProtocol", "ControllerHandle"))
    return EFI_INVALID_PARAMETER;
  Interface_ *i = FindInterface(FindHandle(handle), *protocol);
  if (i == nullptr) return EFI_NOT_FOUND;
  size_t before = i->opens.size();
  auto &opens = i->opens;
  opens.erase(
      std::remove_if(opens.begin(), opens.end(),
                     [&](const OpenInfo &o) { return o.agent == agent && o.controller == controller; }),
      opens.end());
  if (opens.size() != before) return EFI_SUCCESS;
  // UEFI answers Not Found; a driver that gets here closes what it never opened or closed already.
  platform_.Misuse().Report("CloseProtocol", "handle #" + std::to_string(HandleId(handle)) +
                                                 " has no open of the protocol by agent #" +
                                                 std::to_string(HandleId(agent)) + " (closed twice?)");
  return EFI_NOT_FOUND;
}

// Returns a snapshot of the opens in pool memory that the caller has to free. The outputs are
// written only on success.
EFI_STATUS HandleDatabase::OpenProtocolInformation(EFI_HANDLE handle, const EFI_GUID *protocol,
                                                   EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **entries,
                                                   UINTN *count) {
  if (protocol == nullptr || entries == nullptr || count == nullptr) return EFI_INVALID_PARAMETER;
  if (!RequireHandle(handle, "OpenProtocolInformation", "Handle")) return EFI_INVALID_PARAMETER;
  Interface_ *i = FindInterface(FindHandle(handle), *protocol);
  if (i == nullptr) return EFI_NOT_FOUND;
  size_t n = i->opens.size();
  void *buffer = nullptr;
  // Asks for room for at least one entry, so an interface without opens still yields a buffer,
  // with a count of 0.
  EFI_STATUS status = platform_.Memory().AllocatePool(
      EfiBootServicesData, std::max<size_t>(n, 1) * sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY), &buffer);
  if (EFI_ERROR(status)) return EFI_OUT_OF_RESOURCES;
  auto *out = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *>(buffer);
  for (size_t k = 0; k < n; ++k) {
    const OpenInfo &open = i->opens[k];
    out[k] =
        EFI_OPEN_PROTOCOL_INFORMATION_ENTRY{open.agent, open.controller, open.attributes, open.openCount};
  }
  *entries = out;
  *count = n;
  return EFI_SUCCESS;
}

EFI_STATUS HandleDatabase::ProtocolsPerHandle(EFI_HANDLE handle, EFI_GUID ***protocols, UINTN *count) {
  if (protocols == nullptr || count == nullptr) return EFI_INVALID_PARAMETER;
  if (!RequireHandle(handle, "ProtocolsPerHandle", "Handle")) return EFI_INVALID_PARAMETER;
  Handle *h = FindHandle(handle);
  void *buffer = nullptr;
  if (EFI_ERROR(platform_.Memory().AllocatePool(EfiBootServicesData, h->protocols.size() * sizeof(EFI_GUID *),
                                                &buffer)))
    return EFI_OUT_OF_RESOURCES;
  auto **out = static_cast<EFI_GUID **>(buffer);
  // Only the array is allocated; its elements point at the GUIDs in the protocol entries. Pointers
  // into h->protocols would not do, because that vector moves its elements as protocols come and
  // go.
  for (size_t k = 0; k < h->protocols.size(); ++k) out[k] = &h->protocols[k].record->entry->guid;
  *protocols = out;
  *count = h->protocols.size();
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Notifications and searches.

EFI_STATUS HandleDatabase::RegisterProtocolNotify(const EFI_GUID *protocol, EFI_EVENT event,
                                                  void **registration) {
  if (protocol == nullptr || registration == nullptr) return EFI_INVALID_PARAMETER;
  // A closed or foreign event is refused here, so Notify does not start out with an event it
  // cannot signal.
  if (!platform_.Events().IsLiveEvent(event)) {
    platform_.Misuse().Report("RegisterProtocolNotify",
                              "not an open event" + platform_.Events().EventSuffix(event));
    return EFI_INVALID_PARAMETER;
  }
  auto created = std::make_unique<Registration>();
  Registration *r = created.get();
  r->signature = kRegistrationSignature;
  r->event = event;
  r->entry = &Entry(*protocol);
  r->position = 0;  // instances installed before the registration count as new too
  r->alive = true;
  r->entry->notifies.push_back(r);
  registrations_.push_back(std::move(created));
  *registration = r;
  return EFI_SUCCESS;
}

// Ends all registrations made with this event: they leave their protocol's list, so Notify skips
// them, and their keys stop being accepted.
void HandleDatabase::ForgetNotifyEvent(EFI_EVENT event) {
  for (const auto &r : registrations_) {
    if (!r->alive || r->event != event) continue;
    r->alive = false;
    auto &list = r->entry->notifies;
    list.erase(std::remove(list.begin(), list.end(), r.get()), list.end());
  }
}

HandleDatabase::Registration *HandleDatabase::FindRegistration(void *key) const {
  // Compares addresses without dereferencing the key, so an arbitrary pointer from a caller is
  // simply not found.
  for (const auto &r : registrations_)
    if (r.get() == key && r->alive) return r.get();
  return nullptr;
}

// Shared by LocateHandle and LocateHandleBuffer. With `advance` false a registration search only
// peeks, and its position stays put; the other search types ignore the flag. An empty result is
// turned into EFI_NOT_FOUND.
std::vector<HandleDatabase::Handle *> HandleDatabase::Search(EFI_LOCATE_SEARCH_TYPE type,
                                                             const EFI_GUID *protocol, void *key,
                                                             bool advance, EFI_STATUS *status) {
  std::vector<Handle *> found;
  *status = EFI_SUCCESS;
  switch (type) {
    case AllHandles:
      for (const auto &h : all_)
        if (h->alive) found.push_back(h.get());
      break;
    case ByProtocol: {
      if (protocol == nullptr) {
        *status = EFI_INVALID_PARAMETER;
        return found;
      }
      if (ProtocolEntry *entry = FindEntry(*protocol))
        for (Interface_ *i : entry->interfaces) found.push_back(i->handle);
      break;
    }
    case ByRegisterNotify: {
      Registration *r = FindRegistration(key);
      if (r == nullptr) {
        platform_.Misuse().Report("LocateHandle", "ByRegisterNotify with an unknown registration");
        *status = EFI_INVALID_PARAMETER;
        return found;
      }
      // One handle per call: the next interface installed after the last one handed out.
      for (Interface_ *i : r->entry->interfaces) {
        // With sequences 4, 7 and 9 and position 4, this call finds 7 and, when advancing, moves
        // the position to 7. The next finds 9, and the one after that finds nothing.
        if (i->sequence > r->position) {
          found.push_back(i->handle);
          if (advance) r->position = i->sequence;
          break;
        }
      }
      break;
    }
    default:
      *status = EFI_INVALID_PARAMETER;
      return found;
  }
  if (found.empty()) *status = EFI_NOT_FOUND;
  return found;
}

EFI_STATUS HandleDatabase::LocateHandle(EFI_LOCATE_SEARCH_TYPE searchType, const EFI_GUID *protocol,
                                        void *searchKey, UINTN *bufferSize, EFI_HANDLE *buffer) {
  if (bufferSize == nullptr) return EFI_INVALID_PARAMETER;
  if (*bufferSize != 0 && buffer == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS status;
  // Peeks first, so a caller told that its buffer is too small does not lose the interface and
  // finds the same one on its next try.
  std::vector<Handle *> found = Search(searchType, protocol, searchKey, false, &status);
  if (EFI_ERROR(status)) return status;
  UINTN needed = found.size() * sizeof(EFI_HANDLE);
  // Three handles of 8 bytes need 24: a size of 16 comes back as 24 with EFI_BUFFER_TOO_SMALL, and
  // nothing is written to the buffer.
  if (*bufferSize < needed) {
    *bufferSize = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  // The handle is certain to be delivered now, so the search is repeated to move the registration
  // on.
  if (searchType == ByRegisterNotify) found = Search(searchType, protocol, searchKey, true, &status);
  for (size_t k = 0; k < found.size(); ++k) buffer[k] = found[k];
  *bufferSize = needed;
  return EFI_SUCCESS;
}

EFI_STATUS HandleDatabase::LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE searchType, const EFI_GUID *protocol,
                                              void *searchKey, UINTN *count, EFI_HANDLE **buffer) {
  if (count == nullptr || buffer == nullptr) return EFI_INVALID_PARAMETER;
  *count = 0;
  *buffer = nullptr;
  EFI_STATUS status;
  // Can advance at once, unlike LocateHandle, because the buffer is allocated here to fit the
  // result.
  std::vector<Handle *> found = Search(searchType, protocol, searchKey, true, &status);
  if (EFI_ERROR(status)) return status;
  void *out = nullptr;
  if (EFI_ERROR(
          platform_.Memory().AllocatePool(EfiBootServicesData, found.size() * sizeof(EFI_HANDLE), &out)))
    return EFI_OUT_OF_RESOURCES;
  auto *handles = static_cast<EFI_HANDLE *>(out);
  for (size_t k = 0; k < found.size(); ++k) handles[k] = found[k];
  *count = found.size();
  *buffer = handles;
  return EFI_SUCCESS;
}

// Finds the handle that carries the protocol and whose device path is the longest leading part of
// the given path, then moves *devicePath past that part. On failure the caller's path pointer is
// unchanged.
EFI_STATUS HandleDatabase::LocateDevicePath(const EFI_GUID *protocol, EFI_DEVICE_PATH_PROTOCOL **devicePath,
                                            EFI_HANDLE *device) {
  if (protocol == nullptr || devicePath == nullptr || *devicePath == nullptr) return EFI_INVALID_PARAMETER;
  size_t sourceSize = DevicePathFirstInstanceSize(*devicePath);
  // A first-instance size of 0 is not an error by itself; the path is rejected only if its total
  // size is 0 as well.
  if (sourceSize == 0 && DevicePathSize(*devicePath) == 0) {
    platform_.Misuse().Report("LocateDevicePath", "malformed device path");
    return EFI_INVALID_PARAMETER;
  }
  const UINT8 *source = reinterpret_cast<const UINT8 *>(*devicePath);
  ProtocolEntry *entry = FindEntry(*protocol);
  if (entry == nullptr) return EFI_NOT_FOUND;
  // Starts below 0 so that a candidate consisting of just an end node, whose compared size is 0,
  // can still be chosen.
  long best = -1;
  EFI_HANDLE bestHandle = nullptr;
  for (Interface_ *i : entry->interfaces) {
    // The path comes from the handle and not from the searched protocol's interface, so handles
    // without a device path are passed over.
    const Interface_ *path = i->handle->devicePath;
    if (path == nullptr || path->interface == nullptr) continue;
    const auto *candidate = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(path->interface);
    size_t total = DevicePathSize(candidate);
    if (total == 0) {
      platform_.Misuse().Report(
          "LocateDevicePath", "handle " + std::to_string(i->handle->id) + " carries a malformed device path");
      continue;
    }
    // Leaves out the end node, which is one bare node header. A candidate of 24 bytes in total is
    // compared over 20, and if it wins the caller's pointer moves on by 20.
    size_t size = total - sizeof(EFI_DEVICE_PATH_PROTOCOL);
    if (size > sourceSize || std::memcmp(source, candidate, size) != 0) continue;
    // Both candidates equal the start of the same source over the same length, so their paths are
    // identical. This is reported, and the handle found first is kept.
    if (static_cast<long>(size) == best) {
      platform_.Misuse().Report("LocateDevicePath", "two handles carry the same device path (handles " +
                                                        std::to_string(HandleId(bestHandle)) + " and " +
                                                        std::to_string(i->handle->id) + ")");
    }
    if (static_cast<long>(size) > best) {
      best = static_cast<long>(size);
      bestHandle = i->handle;
    }
  }
  if (bestHandle == nullptr) return EFI_NOT_FOUND;
  // Checked after the search, so a path without a match gives EFI_NOT_FOUND even when `device` is
  // null.
  if (device == nullptr) return EFI_INVALID_PARAMETER;
  *device = bestHandle;
  *devicePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<UINT8 *>(source) + best);
  return EFI_SUCCESS;
}

EFI_STATUS HandleDatabase::LocateProtocol(const EFI_GUID *protocol, void *registration, void **interface) {
  if (interface == nullptr) return EFI_INVALID_PARAMETER;
  *interface = nullptr;
  if (protocol == nullptr) return EFI_INVALID_PARAMETER;
  // Without a registration the first interface on the list is returned. A reinstallation moves its
  // interface to the end, so the answer can change when several exist.
  if (registration == nullptr) {
    ProtocolEntry *entry = FindEntry(*protocol);
    if (entry == nullptr || entry->interfaces.empty()) return EFI_NOT_FOUND;
    *interface = entry->interfaces.front()->interface;
    return EFI_SUCCESS;
  }
  // From here on the registration decides which protocol is searched; the `protocol` argument has
  // merely been checked for null.
  Registration *r = FindRegistration(registration);
  if (r == nullptr) {
    platform_.Misuse().Report("LocateProtocol", "unknown registration");
    return EFI_NOT_FOUND;
  }
  for (Interface_ *i : r->entry->interfaces) {
    // Each call hands out one interface and moves on, so calling until EFI_NOT_FOUND visits each
    // new one in installation order.
    if (i->sequence > r->position) {
      r->position = i->sequence;
      *interface = i->interface;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

}  // namespace sim
