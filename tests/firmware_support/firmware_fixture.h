// A minimal firmware for tests of the support library: a system table whose boot services
// allocate from the C heap and record every event call. Pool blocks are tracked so a test
// fails on a leak, a double free or a free of memory the pool never handed out.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <vector>

#include "firmware_support/services.h"

class FakeFirmware {
 public:
  struct Block {
    size_t Size;
    EFI_MEMORY_TYPE Type;
  };

  struct Event {
    UINT32 Type = 0;
    EFI_TPL NotifyTpl = 0;
    EFI_EVENT_NOTIFY NotifyFunction = nullptr;
    void *NotifyContext = nullptr;
    const EFI_GUID *RegisteredProtocol = nullptr;
    int Signals = 0;
    int Notifications = 0;
    bool Closed = false;
  };

  // Installs this firmware as the one the boot services talk to and initializes gServices.
  FakeFirmware();
  ~FakeFirmware();
  FakeFirmware(const FakeFirmware &) = delete;
  FakeFirmware &operator=(const FakeFirmware &) = delete;

  // Re-runs InitializeFirmwareServices, e.g. after the configuration table changed.
  void Initialize();

  void AddConfigurationTable(const EFI_GUID &Guid, void *Table);
  void ClearConfigurationTables();

  // HandleProtocol answers Protocol on Handle with Interface.
  void InstallProtocol(EFI_HANDLE Handle, const EFI_GUID &Protocol, void *Interface);

  // The next Count allocations succeed, every later one fails with EFI_OUT_OF_RESOURCES.
  void FailAllocationsAfter(size_t Count) { allocationsBeforeFailure_ = Count; }

  const std::map<void *, Block> &LiveBlocks() const { return blocks_; }
  size_t Allocations() const { return allocations_; }
  size_t Frees() const { return frees_; }
  size_t ForeignFrees() const { return foreignFrees_; }

  const std::vector<std::unique_ptr<Event>> &Events() const { return events_; }
  static Event *AsEvent(EFI_EVENT Handle) { return static_cast<Event *>(Handle); }

  EFI_STATUS CreateEventResult = EFI_SUCCESS;
  EFI_STATUS RegisterProtocolNotifyResult = EFI_SUCCESS;
  // The value RegisterProtocolNotify hands back as the registration key.
  void *RegistrationKey = reinterpret_cast<void *>(0x5EC0);

  EFI_SYSTEM_TABLE SystemTable{};
  EFI_BOOT_SERVICES BootServices{};
  EFI_RUNTIME_SERVICES RuntimeServices{};
  EFI_HANDLE ImageHandle = reinterpret_cast<EFI_HANDLE>(0x1A6E);

 private:
  static FakeFirmware *active_;

  static EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, void **Buffer);
  static EFI_STATUS EFIAPI FreePool(void *Buffer);
  static EFI_STATUS EFIAPI CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                       void *NotifyContext, EFI_EVENT *Event);
  static EFI_STATUS EFIAPI SignalEvent(EFI_EVENT Event);
  static EFI_STATUS EFIAPI CloseEvent(EFI_EVENT Event);
  static EFI_STATUS EFIAPI RegisterProtocolNotify(const EFI_GUID *Protocol, EFI_EVENT Event,
                                                  void **Registration);
  static EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, void **Interface);

  Event *FindEvent(EFI_EVENT Handle) const;

  std::map<void *, Block> blocks_;
  size_t allocations_ = 0;
  size_t frees_ = 0;
  size_t foreignFrees_ = 0;
  size_t allocationsBeforeFailure_ = static_cast<size_t>(-1);
  std::vector<std::unique_ptr<Event>> events_;
  std::vector<EFI_CONFIGURATION_TABLE> tables_;
  struct InstalledProtocol {
    EFI_HANDLE Handle;
    EFI_GUID Protocol;
    void *Interface;
  };
  std::vector<InstalledProtocol> protocols_;
};
