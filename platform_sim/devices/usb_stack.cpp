/*
 * Publishes stand-alone USB stack protocols backed by data the UsbStack object owns, and records
 * what callers do with them. The constructor zeroes the data, links the host-controller table and
 * fills in the service pointers; each Install call then puts one interface on a handle of its own.
 * The interfaces point into the object, so it must outlive their use. Requests find their stack
 * through an owner pointer, but the port table service has no such argument and goes through one
 * file-wide pointer.
 */
#include "platform_sim/devices/usb_stack.h"

#include <cstring>
#include <stdexcept>

#include "platform_sim/platform.h"

namespace sim {

namespace {

UsbStack *g_serving = nullptr;  // the port table service gets no This

}  // namespace

// The newest stack takes over the port table service, even if an older one is still alive.
UsbStack::UsbStack(Platform &platform)
    : platform_(platform),
      global_(std::make_unique<UsbGlobalData>()),
      table_(std::make_unique<UsbHcTable>()) {
  std::memset(global_.get(), 0, sizeof(UsbGlobalData));
  std::memset(table_.get(), 0, sizeof(UsbHcTable));
  global_->HcTable = table_.get();
  support_.owner = this;
  support_.protocol.PortTable = PortTableService;
  request_.owner = this;
  request_.service.Request = RequestThunk;
  settings_protocol_.Settings = settings_.data();
  g_serving = this;
}

UsbStack::~UsbStack() {
  // Destroying an older stack must not cut off the newer one that has taken over.
  if (g_serving == this) g_serving = nullptr;
}

EFI_STATUS UsbStack::InstallOnNewHandle(const EFI_GUID &guid, void *iface) {
  EFI_HANDLE handle = nullptr;
  return platform_.BootServices()->InstallProtocolInterface(&handle, &guid, EFI_NATIVE_INTERFACE, iface);
}

// The flag changes the single shared protocol structure, so a later call also changes what earlier
// installs show.
EFI_STATUS UsbStack::InstallSupport(bool withGlobalData) {
  support_.protocol.GlobalData = withGlobalData ? global_.get() : nullptr;
  return InstallOnNewHandle(UsbSupportProtocolGuid, &support_.protocol);
}

EFI_STATUS UsbStack::InstallRequestService() {
  return InstallOnNewHandle(UsbRequestServiceGuid, &request_.service);
}

EFI_STATUS UsbStack::InstallSharedMemoryPresence() {
  // There is no interface to hand out; a caller can only learn that the GUID is present.
  return InstallOnNewHandle(UsbSharedMemoryPresenceGuid, nullptr);
}

EFI_STATUS UsbStack::InstallSettings() {
  return InstallOnNewHandle(UsbSettingsProtocolGuid, &settings_protocol_);
}

// Each request keeps its own copy of the table's first kUsbRequestBlockSize bytes, so later
// changes to the table don't alter what was recorded. The last two arguments are ignored.
EFI_STATUS EFIAPI UsbStack::RequestThunk(UsbRequestService *This, UINT8 *Value, UINT8 *One, UINTN, UINTN) {
  auto *self = reinterpret_cast<RequestInstance *>(This)->owner;
  if (Value == nullptr || One == nullptr) return EFI_INVALID_PARAMETER;
  Request request{*Value, *One, {}};
  std::memcpy(request.block.data(), self->table_.get(), kUsbRequestBlockSize);
  self->requests_.push_back(request);
  return EFI_SUCCESS;
}

// On a get, *Count goes in as the room in entries and comes back as the number held. With 3
// entries held and *Count 2, two entries (32 bytes) are copied and *Count becomes 3; a null Table
// just asks for the number.
EFI_STATUS EFIAPI UsbStack::PortTableService(void *Table, UINT8 *Count, BOOLEAN Get) {
  if (g_serving == nullptr || Count == nullptr) return EFI_INVALID_PARAMETER;
  auto &table = g_serving->port_table_;
  if (Get) {
    if (Table != nullptr) {
      const size_t n = std::min<size_t>(*Count, table.size());
      for (size_t i = 0; i < n; ++i)
        std::memcpy(static_cast<uint8_t *>(Table) + i * kUsbPortTableEntrySize, table[i].data(),
                    kUsbPortTableEntrySize);
    }
    *Count = static_cast<UINT8>(table.size());
    return EFI_SUCCESS;
  }
  if (Table == nullptr && *Count != 0) return EFI_INVALID_PARAMETER;
  // An install replaces the whole table. A count of 0 empties it, needs no Table, and is still
  // recorded as an install.
  table.assign(*Count, {});
  for (size_t i = 0; i < table.size(); ++i)
    std::memcpy(table[i].data(), static_cast<const uint8_t *>(Table) + i * kUsbPortTableEntrySize,
                kUsbPortTableEntrySize);
  g_serving->port_table_installs_.push_back(table);
  return EFI_SUCCESS;
}

// XhciArea is read as an array of XhciCount record pointers. The records aren't copied, so the
// result is valid only as long as they are.
std::vector<const UsbXhciRecord *> UsbStack::XhciRecords() const {
  std::vector<const UsbXhciRecord *> records;
  if (table_->XhciArea == nullptr) return records;
  auto *const *pointers = reinterpret_cast<const UsbXhciRecord *const *>(table_->XhciArea);
  for (UINT32 i = 0; i < table_->XhciCount; ++i) records.push_back(pointers[i]);
  return records;
}

std::vector<const UsbEhciRecord *> UsbStack::EhciRecords() const {
  std::vector<const UsbEhciRecord *> records;
  // A null area gives an empty list whatever the count says.
  if (table_->EhciArea == nullptr) return records;
  auto *const *pointers = reinterpret_cast<const UsbEhciRecord *const *>(table_->EhciArea);
  for (UINT32 i = 0; i < table_->EhciCount; ++i) records.push_back(pointers[i]);
  return records;
}

}  // namespace sim
