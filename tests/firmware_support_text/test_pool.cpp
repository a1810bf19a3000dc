/*
 * Points gServices at a boot services table whose pool calls go to malloc and free and keep count.
 * All state is in one global, because the firmware-style callbacks receive no context;
 * constructing a TestPool clears it, so only one may be in use at a time.
 */
#include "test_pool.h"

#include <cstdlib>
#include <cstring>

#include "firmware_support/services.h"

namespace {

struct PoolState {
  EFI_BOOT_SERVICES Table;
  std::size_t Live;
  std::size_t Allocations;
  std::size_t FailAt;  // absolute allocation number that fails, 0 none
};
PoolState gPool;

EFI_STATUS EFIAPI Allocate(EFI_MEMORY_TYPE, UINTN Size, void **Buffer) {
  ++gPool.Allocations;
  if (gPool.FailAt != 0 && gPool.Allocations == gPool.FailAt) return EFI_OUT_OF_RESOURCES;
  *Buffer = std::malloc(Size == 0 ? 1 : Size);
  if (*Buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  ++gPool.Live;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Free(void *Buffer) {
  std::free(Buffer);
  --gPool.Live;
  return EFI_SUCCESS;
}

}  // namespace

TestPool::TestPool() {
  std::memset(&gPool, 0, sizeof(gPool));
  gPool.Table.AllocatePool = Allocate;
  gPool.Table.FreePool = Free;
  gServices = {};
  gServices.BootServices = &gPool.Table;
}

TestPool::~TestPool() {
  gServices = {};
}

void TestPool::FailAllocation(std::size_t n) {
  // Turns the relative n into an absolute number: after 3 allocations, 1 arms the fourth. A failed
  // attempt is counted too.
  gPool.FailAt = n == 0 ? 0 : gPool.Allocations + n;
}
std::size_t TestPool::LiveBlocks() const {
  return gPool.Live;
}
std::size_t TestPool::Allocations() const {
  return gPool.Allocations;
}
