// EFI_DXE_SERVICES for the simulated platform: the GCD services over a GcdMemoryMap, Dispatch
// through a configurable hook, and EFI_UNSUPPORTED for Schedule, Trust and
// ProcessFirmwareVolume.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "firmware_support/uefi/dxe_services.h"
#include "platform_sim/dxe/gcd_memory_map.h"

namespace sim {

class DxeServices {
 public:
  // Returns memory the caller of GetMemorySpaceMap/GetIoSpaceMap frees with FreePool, or NULL.
  // The Platform passes its boot-services pool; the default uses malloc.
  using PoolAllocator = std::function<void *(size_t size)>;
  // What Dispatch does; the default returns EFI_NOT_FOUND (nothing left to dispatch).
  using DispatchHook = std::function<EFI_STATUS()>;

  explicit DxeServices(GcdMemoryMap &gcd);
  ~DxeServices();
  DxeServices(const DxeServices &) = delete;
  DxeServices &operator=(const DxeServices &) = delete;

  // Fills every member and the header (DXE_SERVICES_SIGNATURE, revision, size, CRC32); the
  // EFIAPI thunks route to the instance installed last.
  void InstallInto(EFI_DXE_SERVICES &table);

  void SetPoolAllocator(PoolAllocator allocator) { allocator_ = std::move(allocator); }
  void SetDispatchHook(DispatchHook hook) { dispatch_ = std::move(hook); }

  // Results of the Dispatch calls, in order.
  const std::vector<EFI_STATUS> &DispatchLog() const { return dispatch_log_; }

  GcdMemoryMap &Gcd() { return gcd_; }

  // The services as the thunks run them.
  EFI_STATUS GetMemorySpaceMap(UINTN *count, EFI_GCD_MEMORY_SPACE_DESCRIPTOR **map);
  EFI_STATUS GetIoSpaceMap(UINTN *count, EFI_GCD_IO_SPACE_DESCRIPTOR **map);
  EFI_STATUS Dispatch();

 private:
  void *Allocate(size_t size);

  GcdMemoryMap &gcd_;
  PoolAllocator allocator_;
  DispatchHook dispatch_;
  std::vector<EFI_STATUS> dispatch_log_;
};

}  // namespace sim
