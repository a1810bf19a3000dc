// The platform's USB stack as the boot manager meets it: the support protocol whose first member
// points at the stack's global data (with its host-controller table), the port table service,
// the settings protocol, the shared-memory presence protocol and the request service. Tests set
// the data's fields, and read back the controller records and the requests the boot manager made.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "firmware_support/uefi/protocols/usb_ehci_record.h"
#include "firmware_support/uefi/protocols/usb_global_data.h"
#include "firmware_support/uefi/protocols/usb_hc_table.h"
#include "firmware_support/uefi/protocols/usb_settings.h"
#include "firmware_support/uefi/protocols/usb_support.h"
#include "firmware_support/uefi/protocols/usb_xhci_record.h"

namespace sim {

class Platform;

class UsbStack {
 public:
  struct Request {
    uint8_t value, one;
    std::array<uint8_t, kUsbRequestBlockSize> block;
  };

  explicit UsbStack(Platform &platform);
  ~UsbStack();
  UsbStack(const UsbStack &) = delete;
  UsbStack &operator=(const UsbStack &) = delete;

  // The stack's data, zeroed at construction; the table is linked from the data until
  // DropHcTable().
  UsbGlobalData &Global() { return *global_; }
  UsbHcTable &Table() { return *table_; }
  void DropHcTable() { global_->HcTable = nullptr; }
  // The support protocol; without its data when `withGlobalData` is false.
  EFI_STATUS InstallSupport(bool withGlobalData = true);
  EFI_STATUS InstallRequestService();
  EFI_STATUS InstallSharedMemoryPresence();
  EFI_STATUS InstallSettings();
  std::array<uint8_t, kUsbSettingsSavedByteOffset + 1> &Settings() { return settings_; }

  const std::vector<Request> &Requests() const { return requests_; }

  // The controller records the table points at (NULL entries for controllers left out).
  std::vector<const UsbXhciRecord *> XhciRecords() const;
  std::vector<const UsbEhciRecord *> EhciRecords() const;

  // The port table (16-byte entries) as the support protocol's PortTable service keeps it.
  std::vector<std::array<uint8_t, kUsbPortTableEntrySize>> &PortTable() { return port_table_; }
  // Every table installed through the service (Get FALSE), in order.
  const std::vector<std::vector<std::array<uint8_t, kUsbPortTableEntrySize>>> &PortTableInstalls() const {
    return port_table_installs_;
  }

 private:
  struct SupportInstance {
    UsbSupportProtocol protocol;
    UsbStack *owner;
  };
  struct RequestInstance {
    UsbRequestService service;
    UsbStack *owner;
  };
  static EFI_STATUS EFIAPI PortTableService(void *Table, UINT8 *Count, BOOLEAN Get);
  static EFI_STATUS EFIAPI RequestThunk(UsbRequestService *This, UINT8 *Value, UINT8 *One, UINTN, UINTN);
  EFI_STATUS InstallOnNewHandle(const EFI_GUID &guid, void *iface);

  Platform &platform_;
  std::unique_ptr<UsbGlobalData> global_;
  std::unique_ptr<UsbHcTable> table_;
  SupportInstance support_{};
  RequestInstance request_{};
  UsbSettingsProtocol settings_protocol_{};
  std::array<uint8_t, kUsbSettingsSavedByteOffset + 1> settings_{};
  std::vector<Request> requests_;
  std::vector<std::array<uint8_t, kUsbPortTableEntrySize>> port_table_;
  std::vector<std::vector<std::array<uint8_t, kUsbPortTableEntrySize>>> port_table_installs_;
};

}  // namespace sim
