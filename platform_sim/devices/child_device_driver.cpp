/*
 * Acts as a UEFI bus driver over a fixed list of children, each tied to its parent's device path.
 * Supported and Start both ask Wanted which children a connect would create, so they agree on what
 * can be started. Start opens the parent and has Create publish each wanted child on a new handle;
 * Stop undoes this. A child's handle is its state: null means it can be created, anything else
 * that it is live.
 */
#include "platform_sim/devices/child_device_driver.h"

#include <algorithm>

#include "platform_sim/platform.h"

namespace sim {

// One child the driver can create. The published device path points into `path`, so those bytes
// must not change or move while the handle is live.
struct ChildDeviceDriver::Child {
  DevicePathBytes parent;
  DevicePathBytes node;  // one node, no end node
  DevicePathBytes path;  // parent + node
  std::vector<ChildProtocol> protocols;
  EFI_HANDLE handle = nullptr;
};

namespace {

// Copies the device path of a handle; the result is empty when the handle carries none, which
// Wanted takes as a controller this driver does not manage.
DevicePathBytes PathOf(EFI_BOOT_SERVICES *bs, EFI_HANDLE handle) {
  void *path = nullptr;
  if (bs->HandleProtocol(handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &path) != EFI_SUCCESS) return {};
  return CopyDevicePath(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(path));
}

// The first node of a path, as bytes; empty for the end node or a malformed path.
DevicePathBytes FirstNode(const EFI_DEVICE_PATH_PROTOCOL *path) {
  DevicePathBytes whole = CopyDevicePath(path);
  if (whole.size() < 4 || whole[0] == END_DEVICE_PATH_TYPE) return {};
  // A node's length is little-endian in bytes 2 and 3 and includes its 4-byte header: 0x0C, 0x00
  // means 12 bytes.
  const size_t length = whole[2] | (whole[3] << 8);
  return DevicePathBytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
}

}  // namespace

ChildDeviceDriver::ChildDeviceDriver(Platform &platform, std::string name, UINT32 version)
    : platform_(platform), name_(std::move(name)) {
  binding_.Set(this, Supported, Start, Stop, version);
}

// Defined here because destroying children_ needs the complete Child type, which the header only
// declares.
ChildDeviceDriver::~ChildDeviceDriver() = default;

void ChildDeviceDriver::AddChild(const DevicePathBytes &parent, const DevicePathBytes &node,
                                 std::vector<ChildProtocol> protocols) {
  auto child = std::make_unique<Child>();
  child->parent = parent;
  // Drops the 4-byte end node, so `node` must come with one. What remains has the form FirstNode
  // returns, and Wanted can compare the two directly.
  child->node = DevicePathBytes(node.begin(), node.end() - 4);
  child->path = AppendDevicePath(parent, node);
  child->protocols = std::move(protocols);
  children_.push_back(std::move(child));
}

EFI_STATUS ChildDeviceDriver::Install() { return binding_.Install(platform_.BootServices()); }

// Null stands both for a path that was never added and for a child that is not live at present.
EFI_HANDLE ChildDeviceDriver::ChildHandle(const DevicePathBytes &path) const {
  for (const auto &child : children_)
    if (child->path == path) return child->handle;
  return nullptr;
}

std::vector<ChildDeviceDriver::Child *> ChildDeviceDriver::Wanted(EFI_HANDLE Controller,
                                                                  EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  const DevicePathBytes controllerPath = PathOf(platform_.BootServices(), Controller);
  const DevicePathBytes node = Remaining != nullptr ? FirstNode(Remaining) : DevicePathBytes{};
  std::vector<Child *> wanted;
  if (controllerPath.empty()) return wanted;
  if (Remaining != nullptr && node.empty()) return wanted;  // the end node: no child asked for
  // Live children are skipped, so a repeated connect creates just the missing ones, and Supported
  // turns to EFI_UNSUPPORTED once none are left for that parent.
  for (const auto &child : children_)
    if (child->parent == controllerPath && child->handle == nullptr &&
        (Remaining == nullptr || child->node == node))
      wanted.push_back(child.get());
  return wanted;
}

EFI_STATUS EFIAPI ChildDeviceDriver::Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                               EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  return Of(This).Wanted(Controller, Remaining).empty() ? EFI_UNSUPPORTED : EFI_SUCCESS;
}

EFI_STATUS ChildDeviceDriver::Create(EFI_HANDLE Controller, Child &child) {
  EFI_BOOT_SERVICES *bs = platform_.BootServices();
  EFI_HANDLE handle = nullptr;
  // The null handle makes this call create a new one; the protocols that follow are added to that
  // same handle.
  EFI_STATUS status = bs->InstallProtocolInterface(&handle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                   EFI_NATIVE_INTERFACE, child.path.data());
  if (status != EFI_SUCCESS) return status;
  for (const ChildProtocol &p : child.protocols)
    bs->InstallProtocolInterface(&handle, p.guid, EFI_NATIVE_INTERFACE, p.interface);
  void *parentPath = nullptr;
  // Records the child as a user of its parent's path. This is the link by which the boot services
  // find the children to pass to Stop on a disconnect.
  bs->OpenProtocol(Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, &parentPath,
                   binding_.protocol.DriverBindingHandle, handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  child.handle = handle;
  created_.push_back(child.path);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ChildDeviceDriver::Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                           EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  ChildDeviceDriver &self = Of(This);
  EFI_BOOT_SERVICES *bs = self.platform_.BootServices();
  std::vector<Child *> wanted = self.Wanted(Controller, Remaining);
  if (wanted.empty()) return EFI_UNSUPPORTED;
  void *path = nullptr;
  EFI_STATUS status = bs->OpenProtocol(Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, &path,
                                       This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  // EFI_ALREADY_STARTED means an earlier Start of this driver still holds the parent. That is
  // normal for a bus driver asked for one child at a time, so the remaining children can still be
  // added.
  if (status != EFI_SUCCESS && status != EFI_ALREADY_STARTED) return status;
  self.started_.push_back(PathOf(bs, Controller));
  for (Child *child : wanted) {
    status = self.Create(Controller, *child);
    if (status != EFI_SUCCESS) return status;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ChildDeviceDriver::Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                          UINTN Count, EFI_HANDLE *Children) {
  ChildDeviceDriver &self = Of(This);
  EFI_BOOT_SERVICES *bs = self.platform_.BootServices();
  // A call without children comes after the children are gone and gives back the BY_DRIVER open
  // that Start made on the parent.
  if (Count == 0)
    return bs->CloseProtocol(Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, This->DriverBindingHandle,
                             Controller);
  for (UINTN i = 0; i < Count; ++i) {
    auto it = std::find_if(self.children_.begin(), self.children_.end(),
                           [&](const auto &child) { return child->handle == Children[i]; });
    if (it == self.children_.end()) return EFI_DEVICE_ERROR;
    Child &child = **it;
    // The link to the parent is closed while the child handle still exists. The device path is
    // removed last, and a handle left with no protocols ceases to exist.
    bs->CloseProtocol(Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, This->DriverBindingHandle, child.handle);
    for (const ChildProtocol &p : child.protocols)
      bs->UninstallProtocolInterface(child.handle, p.guid, p.interface);
    bs->UninstallProtocolInterface(child.handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, child.path.data());
    // Makes the child eligible in Wanted again, so a later connect can recreate it.
    child.handle = nullptr;
  }
  return EFI_SUCCESS;
}

}  // namespace sim
