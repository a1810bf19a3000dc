/*
 * Implements the boot services behind a fake system table: a pool on the C heap, event records and
 * a list of installed protocols. The services are plain function pointers without an object
 * argument, so they find their state through active_, which the constructor sets. The constructor
 * fills the tables and then hands them to InitializeFirmwareServices; the destructor releases
 * leftover blocks and clears gServices. Blocks, counters and events stay readable in between, so a
 * test can check what the code under test did.
 */
#include "tests/firmware_support/firmware_fixture.h"

#include <cstdlib>
#include <cstring>

// The services use this pointer without checking it, so they may be called only while a
// FakeFirmware exists. Constructing another one redirects them to it.
FakeFirmware *FakeFirmware::active_ = nullptr;

// Only the services assigned here can be called; the other entries are null from the members'
// initializers. The runtime table gets a header and no functions.
FakeFirmware::FakeFirmware() {
  active_ = this;
  BootServices.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  BootServices.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  BootServices.AllocatePool = AllocatePool;
  BootServices.FreePool = FreePool;
  BootServices.CreateEvent = CreateEvent;
  BootServices.SignalEvent = SignalEvent;
  BootServices.CloseEvent = CloseEvent;
  BootServices.RegisterProtocolNotify = RegisterProtocolNotify;
  BootServices.HandleProtocol = HandleProtocol;
  RuntimeServices.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  RuntimeServices.Hdr.HeaderSize = sizeof(EFI_RUNTIME_SERVICES);
  SystemTable.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  SystemTable.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  SystemTable.BootServices = &BootServices;
  SystemTable.RuntimeServices = &RuntimeServices;
  // Has to come last, because it passes on the system table that the lines above fill in.
  Initialize();
}

FakeFirmware::~FakeFirmware() {
  // Frees the memory of blocks still live, so a leak check has to read LiveBlocks before this
  // runs.
  for (auto &[buffer, block] : blocks_) std::free(buffer);
  gServices = {};
  // The test keeps a newer instance active when an older one is destroyed after it.
  if (active_ == this) active_ = nullptr;
}

void FakeFirmware::Initialize() {
  SystemTable.NumberOfTableEntries = tables_.size();
  SystemTable.ConfigurationTable = tables_.empty() ? nullptr : tables_.data();
  InitializeFirmwareServices(ImageHandle, &SystemTable);
}

// Adding an entry can move the vector's storage, so the table pointer is taken again each time.
// Initialize is not called here; a test that wants the services set up again from the new table
// calls it.
void FakeFirmware::AddConfigurationTable(const EFI_GUID &Guid, void *Table) {
  tables_.push_back({Guid, Table});
  SystemTable.NumberOfTableEntries = tables_.size();
  SystemTable.ConfigurationTable = tables_.data();
}

void FakeFirmware::ClearConfigurationTables() {
  tables_.clear();
  SystemTable.NumberOfTableEntries = 0;
  SystemTable.ConfigurationTable = nullptr;
}

// Keeps the interface pointer without owning it. Duplicates are not replaced: HandleProtocol
// returns the first match, so a second entry for the same handle and protocol is never reached.
void FakeFirmware::InstallProtocol(EFI_HANDLE Handle, const EFI_GUID &Protocol, void *Interface) {
  protocols_.push_back({Handle, Protocol, Interface});
}

EFI_STATUS EFIAPI FakeFirmware::AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, void **Buffer) {
  FakeFirmware &fw = *active_;
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  // The budget falls by one per allocation and blocks at 0. With FailAllocationsAfter(1) the first
  // call lowers it to 0 and succeeds, and the second fails. The default is the largest size_t, in
  // effect no limit.
  if (fw.allocationsBeforeFailure_ == 0) return EFI_OUT_OF_RESOURCES;
  --fw.allocationsBeforeFailure_;
  // malloc(0) may return null, which would look like an exhausted pool, so an empty request gets
  // one byte but is recorded with size 0.
  void *block = std::malloc(Size == 0 ? 1 : Size);
  if (block == nullptr) return EFI_OUT_OF_RESOURCES;
  // Fresh pool is not zeroed in firmware; make stale contents visible.
  std::memset(block, 0xCC, Size);
  fw.blocks_[block] = {Size, PoolType};
  ++fw.allocations_;
  *Buffer = block;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFirmware::FreePool(void *Buffer) {
  FakeFirmware &fw = *active_;
  // The lookup comes before the free, so null, a foreign pointer or a block already freed is
  // counted and refused, and never reaches std::free.
  auto it = fw.blocks_.find(Buffer);
  if (it == fw.blocks_.end()) {
    ++fw.foreignFrees_;
    return EFI_INVALID_PARAMETER;
  }
  std::free(Buffer);
  fw.blocks_.erase(it);
  ++fw.frees_;
  return EFI_SUCCESS;
}

// Compares addresses without following the handle, so an unknown handle gives null instead of a
// bad read. Closed events are found too; callers that care test Closed themselves.
FakeFirmware::Event *FakeFirmware::FindEvent(EFI_EVENT Handle) const {
  for (const auto &event : events_)
    if (event.get() == Handle) return event.get();
  return nullptr;
}

EFI_STATUS EFIAPI FakeFirmware::CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                            void *NotifyContext, EFI_EVENT *Event) {
  FakeFirmware &fw = *active_;
  if (Event == nullptr) return EFI_INVALID_PARAMETER;
  // A forced failure returns before anything is recorded and leaves the caller's event variable
  // untouched.
  if (EFI_ERROR(fw.CreateEventResult)) return fw.CreateEventResult;
  // The handle is the address of this object. Holding it by unique_ptr keeps that address valid
  // when events_ grows.
  auto event = std::make_unique<FakeFirmware::Event>();
  event->Type = Type;
  event->NotifyTpl = NotifyTpl;
  event->NotifyFunction = NotifyFunction;
  event->NotifyContext = NotifyContext;
  *Event = event.get();
  fw.events_.push_back(std::move(event));
  return EFI_SUCCESS;
}

// The caller runs below TPL_CALLBACK, so a notify-signal event's function runs at once.
EFI_STATUS EFIAPI FakeFirmware::SignalEvent(EFI_EVENT Handle) {
  FakeFirmware::Event *event = active_->FindEvent(Handle);
  if (event == nullptr || event->Closed) return EFI_INVALID_PARAMETER;
  ++event->Signals;
  // An event of another type, or one without a function, only has its signal counted. Both
  // counters are raised before the function runs, so it sees them up to date.
  if ((event->Type & EVT_NOTIFY_SIGNAL) != 0 && event->NotifyFunction != nullptr) {
    ++event->Notifications;
    event->NotifyFunction(Handle, event->NotifyContext);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFirmware::CloseEvent(EFI_EVENT Handle) {
  FakeFirmware::Event *event = active_->FindEvent(Handle);
  if (event == nullptr || event->Closed) return EFI_INVALID_PARAMETER;
  // The record is only marked and stays in events_, so a test can still inspect it. A second close
  // is refused.
  event->Closed = true;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFirmware::RegisterProtocolNotify(const EFI_GUID *Protocol, EFI_EVENT Handle,
                                                       void **Registration) {
  FakeFirmware &fw = *active_;
  FakeFirmware::Event *event = fw.FindEvent(Handle);
  if (Protocol == nullptr || event == nullptr || Registration == nullptr) return EFI_INVALID_PARAMETER;
  if (EFI_ERROR(fw.RegisterProtocolNotifyResult)) return fw.RegisterProtocolNotifyResult;
  // Stores the caller's pointer and not a copy of the GUID, so the GUID must outlive any later
  // look at it. InstallProtocol does not signal the event; a test has to do that itself.
  event->RegisteredProtocol = Protocol;
  *Registration = fw.RegistrationKey;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFirmware::HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                               void **Interface) {
  if (Protocol == nullptr || Interface == nullptr) return EFI_INVALID_PARAMETER;
  for (const auto &installed : active_->protocols_) {
    if (installed.Handle == Handle && installed.Protocol == *Protocol) {
      *Interface = installed.Interface;
      return EFI_SUCCESS;
    }
  }
  // An unknown handle and a known handle without this protocol get the same status, and the output
  // pointer is left as it was.
  return EFI_UNSUPPORTED;
}
