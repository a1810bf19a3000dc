#include "platform_sim/boot/controller_connect.h"

#include <algorithm>

#include "firmware_support/uefi/protocols/driver_binding.h"
#include "firmware_support/uefi/protocols/security.h"
#include "platform_sim/boot/device_path_bytes.h"
#include "platform_sim/platform.h"
#include "platform_sim/trap/image_guard.h"

namespace sim {
namespace {

// The driver-binding members are the drivers' code: each call is guarded when it is an image's.
EFI_STATUS CallSupported(EFI_DRIVER_BINDING_PROTOCOL *binding, EFI_HANDLE controller,
                         EFI_DEVICE_PATH_PROTOCOL *remaining) {
  EFI_STATUS status = EFI_SUCCESS;
  RunCodeAt(reinterpret_cast<const void *>(binding->Supported),
            [&] { status = binding->Supported(binding, controller, remaining); });
  return status;
}
EFI_STATUS CallStart(EFI_DRIVER_BINDING_PROTOCOL *binding, EFI_HANDLE controller,
                     EFI_DEVICE_PATH_PROTOCOL *remaining) {
  EFI_STATUS status = EFI_SUCCESS;
  RunCodeAt(reinterpret_cast<const void *>(binding->Start),
            [&] { status = binding->Start(binding, controller, remaining); });
  return status;
}
EFI_STATUS CallStop(EFI_DRIVER_BINDING_PROTOCOL *binding, EFI_HANDLE controller, UINTN children,
                    EFI_HANDLE *childHandles) {
  EFI_STATUS status = EFI_SUCCESS;
  RunCodeAt(reinterpret_cast<const void *>(binding->Stop),
            [&] { status = binding->Stop(binding, controller, children, childHandles); });
  return status;
}

// The connect depth counts back down however a connect ends (an exception of a driver's code
// unwinds through it).
struct DepthScope {
  unsigned &depth;
  explicit DepthScope(unsigned &d) : depth(d) { ++depth; }
  ~DepthScope() { --depth; }
};

}  // namespace

ControllerConnector::ControllerConnector(Platform &platform) : platform_(platform) {}

EFI_STATUS ControllerConnector::Authenticate(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL *remaining) {
  HandleDatabase &db = platform_.Handles();
  void *security2 = nullptr;
  if (EFI_ERROR(db.LocateProtocol(&EFI_SECURITY2_ARCH_PROTOCOL_GUID, nullptr, &security2)))
    return EFI_SUCCESS;
  auto *path =
      static_cast<EFI_DEVICE_PATH_PROTOCOL *>(db.Interface(controller, EFI_DEVICE_PATH_PROTOCOL_GUID));
  if (path == nullptr) return EFI_SUCCESS;
  DevicePathBytes full = CopyDevicePath(path);
  if (full.empty()) return EFI_SUCCESS;
  if (remaining != nullptr && !IsDevicePathEnd(remaining))
    full = AppendDevicePath(full, CopyDevicePath(remaining));
  auto *protocol = static_cast<EFI_SECURITY2_ARCH_PROTOCOL *>(security2);
  return platform_.Images().Security().FileAuthentication(protocol, SecurityCall::Request::kConnect,
                                                          AsDevicePath(full), nullptr, 0, FALSE);
}

EFI_STATUS ControllerConnector::Connect(EFI_HANDLE controller, EFI_HANDLE *driverImageHandles,
                                        EFI_DEVICE_PATH_PROTOCOL *remaining, BOOLEAN recursive) {
  HandleDatabase &db = platform_.Handles();
  if (!db.RequireHandle(controller, "ConnectController", "ControllerHandle")) return EFI_INVALID_PARAMETER;
  if (depth_ >= kMaxConnectDepth) {
    platform_.Misuse().Report("ConnectController", "children nested more than 64 deep");
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS status = Authenticate(controller, remaining);
  if (EFI_ERROR(status)) return status;

  DepthScope scope(depth_);
  status = ConnectOne(controller, driverImageHandles, remaining);
  if (recursive && db.IsHandle(controller)) {
    for (EFI_HANDLE child : db.ChildrenOf(controller)) Connect(child, nullptr, nullptr, TRUE);
  }
  return status;
}

EFI_STATUS ControllerConnector::ConnectOne(EFI_HANDLE controller, EFI_HANDLE *driverImageHandles,
                                           EFI_DEVICE_PATH_PROTOCOL *remaining) {
  HandleDatabase &db = platform_.Handles();
  // Connect has counted this connect's depth: the frames of nested connects use deeper sets.
  Scratch &scratch = scratch_[depth_];
  std::vector<EFI_HANDLE> &bindingHandles = scratch.bindingHandles;
  db.HandlesWith(EFI_DRIVER_BINDING_PROTOCOL_GUID, bindingHandles);
  std::vector<Candidate> &candidates = scratch.candidates;
  candidates.clear();
  auto add = [&](EFI_HANDLE handle, bool chosen) {
    auto *binding =
        static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(db.Interface(handle, EFI_DRIVER_BINDING_PROTOCOL_GUID));
    if (binding == nullptr) return;
    for (const Candidate &c : candidates)
      if (c.binding == binding) return;
    candidates.push_back({binding, handle, chosen, false});
  };
  if (driverImageHandles != nullptr) {
    for (EFI_HANDLE *h = driverImageHandles; *h != nullptr; ++h) {
      if (!db.IsHandle(*h)) continue;
      add(*h, true);
      // An image handle stands for the bindings its driver installed.
      for (EFI_HANDLE bindingHandle : bindingHandles) {
        auto *b = static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(
            db.Interface(bindingHandle, EFI_DRIVER_BINDING_PROTOCOL_GUID));
        if (b != nullptr && b->ImageHandle == *h) add(bindingHandle, true);
      }
    }
  }
  const size_t chosenCount = candidates.size();
  for (EFI_HANDLE h : bindingHandles) add(h, false);
  // The others by Version, highest first, in installation order among equals: an insertion sort,
  // stable as the order needs and without the buffer a library stable sort takes.
  for (size_t k = chosenCount + 1; k < candidates.size(); ++k) {
    const Candidate moving = candidates[k];
    size_t at = k;
    for (; at > chosenCount && candidates[at - 1].binding->Version < moving.binding->Version; --at)
      candidates[at] = candidates[at - 1];
    candidates[at] = moving;
  }

  // Each pass asks the remaining drivers in priority order; a driver that starts is taken off
  // the list and the pass begins again, since its children may change what others support.
  bool started = false;
  for (;;) {
    bool progressed = false;
    for (Candidate &candidate : candidates) {
      if (candidate.done || !db.IsHandle(controller)) continue;
      // The binding may have been uninstalled by a driver started earlier in this connect.
      if (db.Interface(candidate.handle, EFI_DRIVER_BINDING_PROTOCOL_GUID) != candidate.binding) {
        candidate.done = true;
        continue;
      }
      EFI_DRIVER_BINDING_PROTOCOL *binding = candidate.binding;
      EFI_STATUS supported = CallSupported(binding, controller, remaining);
      calls_.push_back({DriverCall::Kind::Supported, candidate.handle, controller, 0, supported});
      if (EFI_ERROR(supported)) continue;
      candidate.done = true;
      EFI_STATUS status = CallStart(binding, controller, remaining);
      calls_.push_back({DriverCall::Kind::Start, candidate.handle, controller, 0, status});
      if (!EFI_ERROR(status)) started = true;
      progressed = true;
      break;
    }
    if (!progressed) break;
  }
  return started ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS ControllerConnector::Disconnect(EFI_HANDLE controller, EFI_HANDLE driverImageHandle,
                                           EFI_HANDLE childHandle) {
  HandleDatabase &db = platform_.Handles();
  if (!db.RequireHandle(controller, "DisconnectController", "ControllerHandle")) return EFI_INVALID_PARAMETER;
  if (driverImageHandle != nullptr &&
      !db.RequireHandle(driverImageHandle, "DisconnectController", "DriverImageHandle"))
    return EFI_INVALID_PARAMETER;
  if (childHandle != nullptr && !db.RequireHandle(childHandle, "DisconnectController", "ChildHandle"))
    return EFI_INVALID_PARAMETER;

  std::vector<EFI_HANDLE> agents;
  if (driverImageHandle != nullptr) {
    agents.push_back(driverImageHandle);
  } else {
    agents = db.DriversOf(controller);
  }
  EFI_STATUS result = EFI_SUCCESS;
  for (EFI_HANDLE agent : agents) {
    if (!db.IsHandle(controller)) break;
    EFI_STATUS status = DisconnectDriver(controller, agent, childHandle);
    if (EFI_ERROR(status)) result = status;
  }
  return result;
}

EFI_STATUS ControllerConnector::DisconnectDriver(EFI_HANDLE controller, EFI_HANDLE agent,
                                                 EFI_HANDLE childHandle) {
  HandleDatabase &db = platform_.Handles();
  std::vector<EFI_HANDLE> managing = db.DriversOf(controller);
  if (std::find(managing.begin(), managing.end(), agent) == managing.end()) return EFI_SUCCESS;
  auto *binding =
      static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(db.Interface(agent, EFI_DRIVER_BINDING_PROTOCOL_GUID));
  // Agents of BY_DRIVER opens are normally driver binding handles; anything else cannot be
  // asked to stop.
  if (binding == nullptr) return EFI_INVALID_PARAMETER;
  std::vector<EFI_HANDLE> children = db.ChildrenOf(controller, agent);
  if (childHandle != nullptr) {
    if (std::find(children.begin(), children.end(), childHandle) == children.end())
      return EFI_INVALID_PARAMETER;
    children = {childHandle};
  }
  size_t childCount = db.ChildrenOf(controller, agent).size();
  if (!children.empty()) {
    EFI_STATUS status = CallStop(binding, controller, children.size(), children.data());
    calls_.push_back({DriverCall::Kind::Stop, agent, controller, children.size(), status});
    if (EFI_ERROR(status)) return status;
    // A Stop that succeeds has destroyed every child it was handed: no handle, no open left.
    const std::vector<EFI_HANDLE> left = db.ChildrenOf(controller, agent);
    for (EFI_HANDLE child : children)
      if (db.IsHandle(child) || std::find(left.begin(), left.end(), child) != left.end())
        platform_.Misuse().Report("DisconnectController",
                                  "the driver's Stop succeeded but left child handle #" +
                                      std::to_string(db.HandleId(child)) + " of controller #" +
                                      std::to_string(db.HandleId(controller)));
  }
  // The driver lets go of the controller itself once no child of it is left.
  bool allChildren = childHandle == nullptr || children.size() == childCount;
  if (allChildren && db.IsHandle(controller) && db.ChildrenOf(controller, agent).empty()) {
    EFI_STATUS status = CallStop(binding, controller, 0, nullptr);
    calls_.push_back({DriverCall::Kind::Stop, agent, controller, 0, status});
    if (EFI_ERROR(status)) return status;
  }
  return EFI_SUCCESS;
}

}  // namespace sim
