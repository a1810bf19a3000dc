// The handle database of the simulated core: handles, the protocol interfaces on them, who has
// them open and how, protocol notifications, and the searches over all of it. The rules are the
// ones a UEFI core applies (UEFI 2.x, "Protocol Handler Services").
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "firmware_support/uefi/system_table.h"
#include "platform_sim/boot/guid_util.h"
#include "platform_sim/boot/insert_only_index.h"

namespace sim {

class Platform;

// One installation or removal of a protocol interface, for the boot report.
struct ProtocolRecord {
  enum class Kind : UINT8 { Installed, Reinstalled, Uninstalled };
  Kind kind;
  UINT64 handleId;  // the handle's number (1, 2, ... in creation order)
  EFI_HANDLE handle;
  EFI_GUID protocol;
  void *interface;
  EFI_HANDLE image;  // the image running at the time (its handle), or NULL
};

struct OpenInfo {
  EFI_HANDLE agent;
  EFI_HANDLE controller;
  UINT32 attributes;
  UINT32 openCount;
};

// An open one agent holds: on which handle, of which protocol.
struct AgentOpen {
  EFI_HANDLE handle;
  EFI_GUID protocol;
  OpenInfo open;
};

class HandleDatabase {
 public:
  explicit HandleDatabase(Platform &platform);
  ~HandleDatabase();

  // Boot services.
  EFI_STATUS InstallProtocolInterface(EFI_HANDLE *handle, const EFI_GUID *protocol, EFI_INTERFACE_TYPE type,
                                      void *interface);
  EFI_STATUS UninstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID *protocol, void *interface);
  EFI_STATUS ReinstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID *protocol, void *oldInterface,
                                        void *newInterface);
  // The multiple forms take the (GUID, interface) pairs already read from the argument list.
  EFI_STATUS InstallMultiple(EFI_HANDLE *handle,
                             const std::vector<std::pair<const EFI_GUID *, void *>> &pairs);
  EFI_STATUS UninstallMultiple(EFI_HANDLE handle,
                               const std::vector<std::pair<const EFI_GUID *, void *>> &pairs);
  EFI_STATUS HandleProtocol(EFI_HANDLE handle, const EFI_GUID *protocol, void **interface);
  EFI_STATUS RegisterProtocolNotify(const EFI_GUID *protocol, EFI_EVENT event, void **registration);
  EFI_STATUS LocateHandle(EFI_LOCATE_SEARCH_TYPE searchType, const EFI_GUID *protocol, void *searchKey,
                          UINTN *bufferSize, EFI_HANDLE *buffer);
  EFI_STATUS LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE searchType, const EFI_GUID *protocol, void *searchKey,
                                UINTN *count, EFI_HANDLE **buffer);
  EFI_STATUS LocateDevicePath(const EFI_GUID *protocol, EFI_DEVICE_PATH_PROTOCOL **devicePath,
                              EFI_HANDLE *device);
  EFI_STATUS LocateProtocol(const EFI_GUID *protocol, void *registration, void **interface);
  EFI_STATUS OpenProtocol(EFI_HANDLE handle, const EFI_GUID *protocol, void **interface, EFI_HANDLE agent,
                          EFI_HANDLE controller, UINT32 attributes);
  EFI_STATUS CloseProtocol(EFI_HANDLE handle, const EFI_GUID *protocol, EFI_HANDLE agent,
                           EFI_HANDLE controller);
  EFI_STATUS OpenProtocolInformation(EFI_HANDLE handle, const EFI_GUID *protocol,
                                     EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **entries, UINTN *count);
  EFI_STATUS ProtocolsPerHandle(EFI_HANDLE handle, EFI_GUID ***protocols, UINTN *count);

  // Simulator side.
  bool IsHandle(EFI_HANDLE handle) const;
  // Reports a misuse line when `handle` is not a live handle.
  bool RequireHandle(EFI_HANDLE handle, const char *service, const char *role);
  UINT64 HandleId(EFI_HANDLE handle) const;  // 0 when unknown
  // ": handle #N" for a handle this database made (alive or gone), ": NULL", or nothing: misuse
  // lines name handles by number so that two runs log the same text.
  std::string HandleSuffix(EFI_HANDLE handle) const;
  // The interface of `protocol` on `handle`, or NULL; no open is recorded.
  void *Interface(EFI_HANDLE handle, const EFI_GUID &protocol) const;
  std::vector<EFI_HANDLE> Handles() const;                              // creation order
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID &protocol) const;  // installation order
  // The same into `handles`, whose storage a caller that asks again and again keeps.
  void HandlesWith(const EFI_GUID &protocol, std::vector<EFI_HANDLE> &handles) const;
  std::vector<EFI_GUID> Protocols(EFI_HANDLE handle) const;
  std::vector<OpenInfo> Opens(EFI_HANDLE handle, const EFI_GUID &protocol) const;
  // Every open `agent` holds on a live handle: handles in creation order, then their protocols
  // and opens in the order of Protocols() and Opens().
  std::vector<AgentOpen> OpensBy(EFI_HANDLE agent) const;
  // Handles that opened a protocol of `controller` BY_CHILD_CONTROLLER (optionally only
  // those of one agent), in order of opening, without duplicates.
  std::vector<EFI_HANDLE> ChildrenOf(EFI_HANDLE controller, EFI_HANDLE agent = nullptr) const;
  // Agents holding a protocol of `controller` open BY_DRIVER, without duplicates.
  std::vector<EFI_HANDLE> DriversOf(EFI_HANDLE controller) const;
  const std::vector<ProtocolRecord> &Records() const { return records_; }
  // Removes every open whose agent is `agent` (an image being unloaded).
  void DropOpensBy(EFI_HANDLE agent);
  // The event is closing: its registrations go with it.
  void ForgetNotifyEvent(EFI_EVENT event);
  size_t LiveHandleCount() const { return liveCount_; }

 private:
  struct Handle;
  struct ProtocolEntry;
  struct Interface_;
  struct Registration;

  Handle *FindHandle(EFI_HANDLE handle) const;
  // The live handle, or NULL after the misuse line of RequireHandle.
  Handle *LiveOrReport(EFI_HANDLE handle, const char *service, const char *role);
  void Retire(Handle *handle);  // its last interface is gone
  ProtocolEntry &Entry(const EFI_GUID &guid);
  ProtocolEntry *FindEntry(const EFI_GUID &guid) const;
  Interface_ *FindInterface(Handle *handle, const EFI_GUID &guid) const;
  EFI_STATUS Install(EFI_HANDLE *handle, const EFI_GUID &guid, void *interface, bool notify);
  EFI_STATUS Uninstall(Handle *handle, const EFI_GUID &guid, void *interface);
  // Asks the drivers that hold the interface BY_DRIVER to let go and drops GET/TEST/BY_HANDLE
  // opens; false when opens remain (the caller then reconnects and refuses).
  bool ReleaseOpens(Handle *handle, const EFI_GUID &guid);
  void RemoveInterface(Handle *handle, Interface_ *interface);
  void Notify(ProtocolEntry &entry);
  void Record(ProtocolRecord::Kind kind, Handle *handle, const EFI_GUID &guid, void *interface);
  Registration *FindRegistration(void *key) const;
  // Live handles matching one search; ByRegisterNotify only peeks (advance = false).
  std::vector<Handle *> Search(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *protocol, void *key, bool advance,
                               EFI_STATUS *status);

  Platform &platform_;
  Handle *deferredHandle_ = nullptr;  // emptied, but kept until UninstallMultiple ends
  UINT64 nextHandleId_ = 1;
  UINT64 nextSequence_ = 1;
  // Handles stay allocated after they disappear, so that a stale EFI_HANDLE is recognised
  // as such instead of naming a new handle.
  std::vector<std::unique_ptr<Handle>> all_;
  InsertOnlyIndex<const void *, Handle *, std::hash<const void *>> byAddress_;  // every handle made
  size_t liveCount_ = 0;
  InsertOnlyIndex<EFI_GUID, std::unique_ptr<ProtocolEntry>, GuidHash> protocols_;
  // Agents that opened a protocol since DropOpensBy last looked for their opens.
  std::unordered_set<EFI_HANDLE> openers_;
  std::vector<std::unique_ptr<Registration>> registrations_;
  // Every interface record made, in one arena: installations come and go by the hundred in a
  // boot, and a record is the core's own (no caller ever holds its address).
  std::deque<Interface_> interfaceRecords_;
  std::vector<ProtocolRecord> records_;
};

}  // namespace sim
