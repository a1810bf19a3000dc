// Mappings of unloaded images, kept for the next load of the same file: a machine that boots
// again after a reset loads the same images, and placing one anew costs an mmap, a page fault
// per page, an mprotect per section and an munmap, more than the boot code the image runs.
// A kept mapping holds its image as it was right after relocation; when it is taken again it gets
// its protections back and its writable pages (all of it when the sections could not be
// protected apart) are copied back from that snapshot, so the next load sees exactly the bytes a
// fresh placement at that address would give. Pages the image could not write are left as they
// are.
//
// A parked mapping has no access, so that a call into an unloaded image faults, except while a
// platform tears down all of its images at once (ParkingAtTeardown): then no code of that
// platform is left that could reach them, and they keep their protections, so that the next
// boot, which loads the same files, takes them back without changing a protection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform_sim/pe/pe_image.h"
#include "platform_sim/pe/pe_page_protections.h"

namespace sim {

struct KeptPeMapping {
  uint8_t *base = nullptr;
  size_t length = 0;
  PeHeaders headers;
  std::vector<PeRelocation> relocations;
  uint32_t hiiRva = 0, hiiSize = 0;
  bool hasHii = false;
  bool mayReadTsc = true;
};

// A parked mapping of these very file bytes, restored and handed over; false when there is none.
bool TakeKeptPeMapping(const uint8_t *file, size_t size, KeptPeMapping *out);

// Called once a fresh mapping is placed and relocated, before it is protected: remembers what
// the mapping needs to be handed out again and the pristine bytes of the pages it may write.
// `runs`: the protection of each page, as PageRuns gives them.
void RememberPeMapping(const uint8_t *file, size_t size, const KeptPeMapping &mapping,
                       const std::vector<PageProtection> &runs);

// On release: parks a remembered mapping without any access, so that a call into an unloaded
// image still faults (returns true), or returns false for the caller to unmap.
bool ParkPeMapping(uint8_t *base);

// While one exists on this thread, parked mappings keep their protections (a platform's
// teardown, which unloads every image it holds); should the core call any code meanwhile, every
// parked mapping loses its access first.
class ParkingAtTeardown {
 public:
  ParkingAtTeardown();
  ~ParkingAtTeardown();
  ParkingAtTeardown(const ParkingAtTeardown &) = delete;
  ParkingAtTeardown &operator=(const ParkingAtTeardown &) = delete;
};

// Unmaps every parked mapping (for a caller that checks what the loader leaves mapped).
void DropParkedPeMappings();

}  // namespace sim
