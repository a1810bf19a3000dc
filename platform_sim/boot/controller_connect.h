// ConnectController and DisconnectController over the driver bindings in the handle database,
// as a UEFI core runs them: drivers by priority (the caller's list first, then the others by
// Version, highest first), Supported before Start, children found through their
// BY_CHILD_CONTROLLER opens, Stop for children first and then the controller itself.
//
// Before any driver is asked, the Security2 protocol (when present) authenticates the
// controller's device path with no file buffer, as PI cores do for ConnectController; an error
// from it ends the connect with that status.
#pragma once

#include <array>
#include <vector>

#include "firmware_support/uefi/protocols/driver_binding.h"
#include "firmware_support/uefi/system_table.h"

namespace sim {

class Platform;

// One Start or Stop call, for reports and tests.
struct DriverCall {
  enum class Kind : UINT8 { Supported, Start, Stop };
  Kind kind;
  EFI_HANDLE driverBinding;  // the binding's handle
  EFI_HANDLE controller;
  UINTN children;  // Stop only
  EFI_STATUS status;
};

class ControllerConnector {
 public:
  explicit ControllerConnector(Platform &platform);

  EFI_STATUS Connect(EFI_HANDLE controller, EFI_HANDLE *driverImageHandles,
                     EFI_DEVICE_PATH_PROTOCOL *remaining, BOOLEAN recursive);
  EFI_STATUS Disconnect(EFI_HANDLE controller, EFI_HANDLE driverImageHandle, EFI_HANDLE childHandle);

  const std::vector<DriverCall> &Calls() const { return calls_; }

 private:
  // Recursion through children is bounded so that a driver that creates a child of a child of
  // ... without end shows up as a misuse instead of a stack overflow.
  static constexpr unsigned kMaxConnectDepth = 64;

  struct Candidate {
    EFI_DRIVER_BINDING_PROTOCOL *binding;
    EFI_HANDLE handle;
    bool chosen;  // named by the caller
    bool done;    // started, or its binding is gone
  };
  // The lists one ConnectOne works with, one set per connect depth (a driver's Start may connect
  // again, one level deeper): kept from one connect to the next, so that the ninety or so
  // connects of a boot take no allocation each.
  struct Scratch {
    std::vector<EFI_HANDLE> bindingHandles;
    std::vector<Candidate> candidates;
  };

  EFI_STATUS ConnectOne(EFI_HANDLE controller, EFI_HANDLE *driverImageHandles,
                        EFI_DEVICE_PATH_PROTOCOL *remaining);
  EFI_STATUS Authenticate(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL *remaining);
  EFI_STATUS DisconnectDriver(EFI_HANDLE controller, EFI_HANDLE agent, EFI_HANDLE childHandle);

  Platform &platform_;
  std::vector<DriverCall> calls_;
  unsigned depth_ = 0;
  std::array<Scratch, kMaxConnectDepth + 1> scratch_;
};

}  // namespace sim
