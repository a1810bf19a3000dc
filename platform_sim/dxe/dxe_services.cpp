/*
 * Adapts the C-style DXE services table to a C++ object. A caller's table entry lands in a thunk,
 * which finds the current DxeServices through one process-wide pointer and forwards either to its
 * GcdMemoryMap or, for the two map queries and Dispatch, to the object itself. InstallInto must
 * run before a thunk that forwards is used, and both the object and the map it refers to must
 * still be alive at that time. The map queries hand out copies, so callers never hold pointers
 * into the live map.
 */
#include "platform_sim/dxe/dxe_services.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform_sim/variables/runtime_services.h"

namespace sim {

namespace {

// Table entries are plain function pointers with no context argument, so the instance has to be
// found through this global. It is not owned here.
DxeServices *g_active = nullptr;

// Aborts rather than returning an error, so a call made before InstallInto or after the active
// instance is destroyed stops at once with a message.
DxeServices &Active() {
  if (g_active == nullptr) {
    std::fprintf(stderr, "sim: a DXE service was called with no DxeServices installed\n");
    std::abort();
  }
  return *g_active;
}

GcdMemoryMap &Gcd() {
  return Active().Gcd();
}

EFI_STATUS EFIAPI AddMemorySpaceThunk(EFI_GCD_MEMORY_TYPE type, EFI_PHYSICAL_ADDRESS base, UINT64 length,
                                      UINT64 capabilities) {
  return Gcd().AddMemorySpace(type, base, length, capabilities);
}
EFI_STATUS EFIAPI AllocateMemorySpaceThunk(EFI_GCD_ALLOCATE_TYPE allocate_type, EFI_GCD_MEMORY_TYPE type,
                                           UINTN alignment, UINT64 length, EFI_PHYSICAL_ADDRESS *base,
                                           EFI_HANDLE image, EFI_HANDLE device) {
  return Gcd().AllocateMemorySpace(allocate_type, type, alignment, length, base, image, device);
}
EFI_STATUS EFIAPI FreeMemorySpaceThunk(EFI_PHYSICAL_ADDRESS base, UINT64 length) {
  return Gcd().FreeMemorySpace(base, length);
}
EFI_STATUS EFIAPI RemoveMemorySpaceThunk(EFI_PHYSICAL_ADDRESS base, UINT64 length) {
  return Gcd().RemoveMemorySpace(base, length);
}
EFI_STATUS EFIAPI GetMemorySpaceDescriptorThunk(EFI_PHYSICAL_ADDRESS base,
                                                EFI_GCD_MEMORY_SPACE_DESCRIPTOR *descriptor) {
  return Gcd().GetMemorySpaceDescriptor(base, descriptor);
}
EFI_STATUS EFIAPI SetMemorySpaceAttributesThunk(EFI_PHYSICAL_ADDRESS base, UINT64 length, UINT64 attributes) {
  return Gcd().SetMemorySpaceAttributes(base, length, attributes);
}
EFI_STATUS EFIAPI GetMemorySpaceMapThunk(UINTN *count, EFI_GCD_MEMORY_SPACE_DESCRIPTOR **map) {
  return Active().GetMemorySpaceMap(count, map);
}
EFI_STATUS EFIAPI AddIoSpaceThunk(EFI_GCD_IO_TYPE type, EFI_PHYSICAL_ADDRESS base, UINT64 length) {
  return Gcd().AddIoSpace(type, base, length);
}
EFI_STATUS EFIAPI AllocateIoSpaceThunk(EFI_GCD_ALLOCATE_TYPE allocate_type, EFI_GCD_IO_TYPE type,
                                       UINTN alignment, UINT64 length, EFI_PHYSICAL_ADDRESS *base,
                                       EFI_HANDLE image, EFI_HANDLE device) {
  return Gcd().AllocateIoSpace(allocate_type, type, alignment, length, base, image, device);
}
EFI_STATUS EFIAPI FreeIoSpaceThunk(EFI_PHYSICAL_ADDRESS base, UINT64 length) {
  return Gcd().FreeIoSpace(base, length);
}
EFI_STATUS EFIAPI RemoveIoSpaceThunk(EFI_PHYSICAL_ADDRESS base, UINT64 length) {
  return Gcd().RemoveIoSpace(base, length);
}
EFI_STATUS EFIAPI GetIoSpaceDescriptorThunk(EFI_PHYSICAL_ADDRESS base,
                                            EFI_GCD_IO_SPACE_DESCRIPTOR *descriptor) {
  return Gcd().GetIoSpaceDescriptor(base, descriptor);
}
EFI_STATUS EFIAPI GetIoSpaceMapThunk(UINTN *count, EFI_GCD_IO_SPACE_DESCRIPTOR **map) {
  return Active().GetIoSpaceMap(count, map);
}
EFI_STATUS EFIAPI DispatchThunk() {
  return Active().Dispatch();
}
// The three services that follow ignore their arguments and report a fixed status, so they work
// even when no instance is active.
EFI_STATUS EFIAPI ScheduleThunk(EFI_HANDLE, const EFI_GUID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI TrustThunk(EFI_HANDLE, const EFI_GUID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ProcessFirmwareVolumeThunk(const void *, UINTN, EFI_HANDLE *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetMemorySpaceCapabilitiesThunk(EFI_PHYSICAL_ADDRESS base, UINT64 length,
                                                  UINT64 capabilities) {
  return Gcd().SetMemorySpaceCapabilities(base, length, capabilities);
}

// Copies a map into memory the caller will own. Both outputs are written only after the allocation
// succeeds, so on failure they keep their old values. The allocator is a plain function pointer,
// which is why the instance travels beside it as `self`.
template <typename D>
EFI_STATUS CopyMap(const std::vector<D> &source, UINTN *count, D **map,
                   void *(*allocate)(DxeServices &, size_t), DxeServices &self) {
  if (count == nullptr || map == nullptr) return EFI_INVALID_PARAMETER;
  void *buffer = allocate(self, source.size() * sizeof(D));
  if (buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  std::memcpy(buffer, source.data(), source.size() * sizeof(D));
  *map = static_cast<D *>(buffer);
  *count = source.size();
  return EFI_SUCCESS;
}

}  // namespace

DxeServices::DxeServices(GcdMemoryMap &gcd) : gcd_(gcd) {}

// Clears the pointer only if it is still this instance's: destroying an older instance must not
// disconnect one installed later. An earlier instance is not reinstated.
DxeServices::~DxeServices() {
  if (g_active == this) g_active = nullptr;
}

void DxeServices::InstallInto(EFI_DXE_SERVICES &table) {
  g_active = this;
  // Starting from zeros also leaves the CRC32 field at 0, the value UEFI prescribes for that field
  // while the checksum is computed.
  table = EFI_DXE_SERVICES{};
  table.Hdr.Signature = DXE_SERVICES_SIGNATURE;
  // Major version in the upper 16 bits, minor in the lower: 0x10000 | 0x50 = 0x10050.
  table.Hdr.Revision = (1u << 16) | 80u;  // PI 1.8
  table.Hdr.HeaderSize = sizeof(EFI_DXE_SERVICES);
  table.AddMemorySpace = AddMemorySpaceThunk;
  table.AllocateMemorySpace = AllocateMemorySpaceThunk;
  table.FreeMemorySpace = FreeMemorySpaceThunk;
  table.RemoveMemorySpace = RemoveMemorySpaceThunk;
  table.GetMemorySpaceDescriptor = GetMemorySpaceDescriptorThunk;
  table.SetMemorySpaceAttributes = SetMemorySpaceAttributesThunk;
  table.GetMemorySpaceMap = GetMemorySpaceMapThunk;
  table.AddIoSpace = AddIoSpaceThunk;
  table.AllocateIoSpace = AllocateIoSpaceThunk;
  table.FreeIoSpace = FreeIoSpaceThunk;
  table.RemoveIoSpace = RemoveIoSpaceThunk;
  table.GetIoSpaceDescriptor = GetIoSpaceDescriptorThunk;
  table.GetIoSpaceMap = GetIoSpaceMapThunk;
  table.Dispatch = DispatchThunk;
  table.Schedule = ScheduleThunk;
  table.Trust = TrustThunk;
  table.ProcessFirmwareVolume = ProcessFirmwareVolumeThunk;
  table.SetMemorySpaceCapabilities = SetMemorySpaceCapabilitiesThunk;
  // Has to stay last, since the checksum covers the whole table, including each pointer set above.
  // Changing an entry afterwards makes it stale.
  table.Hdr.CRC32 = Crc32(&table, sizeof table);
}

void *DxeServices::Allocate(size_t size) {
  if (allocator_) return allocator_(size);
  // malloc(0) may return NULL, which CopyMap would report as EFI_OUT_OF_RESOURCES, so at least one
  // byte is requested.
  return std::malloc(size == 0 ? 1 : size);
}

EFI_STATUS DxeServices::GetMemorySpaceMap(UINTN *count, EFI_GCD_MEMORY_SPACE_DESCRIPTOR **map) {
  // The lambda captures nothing, so it converts to the function pointer CopyMap takes, and being
  // written inside a member it may call the private Allocate.
  return CopyMap(
      gcd_.MemorySpaceMap(), count, map, [](DxeServices &self, size_t size) { return self.Allocate(size); },
      *this);
}

EFI_STATUS DxeServices::GetIoSpaceMap(UINTN *count, EFI_GCD_IO_SPACE_DESCRIPTOR **map) {
  return CopyMap(
      gcd_.IoSpaceMap(), count, map, [](DxeServices &self, size_t size) { return self.Allocate(size); },
      *this);
}

EFI_STATUS DxeServices::Dispatch() {
  // The status is logged after the hook returns, so if a hook calls Dispatch itself, the inner
  // result comes before the outer one.
  EFI_STATUS status = dispatch_ ? dispatch_() : EFI_NOT_FOUND;
  dispatch_log_.push_back(status);
  return status;
}

}  // namespace sim
