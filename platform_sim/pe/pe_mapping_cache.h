// Mappings of unloaded images, kept for the next load of the same file: a machine that boots
// again after a reset loads the same images, and placing one anew costs an mmap, a page fault
// per page, an mprotect per section and an munmap, more than the boot code the image runs.
// A kept mapping holds its image as it was right after relocation; its writable pages (all of
// it when the sections could not be protected apart) are copied back from that snapshot when it
// is taken again, so the next load sees exactly the bytes a fresh placement at that address
// would give. Pages the image could not write are left as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform_sim/pe/pe_image.h"

namespace sim {

struct KeptPeMapping {
  uint8_t *base = nullptr;
  size_t length = 0;
  PeHeaders headers;
  std::vector<PeRelocation> relocations;
  uint32_t hiiRva = 0, hiiSize = 0;
  bool hasHii = false;
};

// A parked mapping of these very file bytes, restored and handed over; false when there is none.
bool TakeKeptPeMapping(const uint8_t *file, size_t size, KeptPeMapping *out);

// The part of a mapping an image can write: offset and length in bytes.
struct WritableRange {
  size_t offset = 0;
  size_t length = 0;
};

// Called once a fresh mapping is placed and relocated, before it is protected: remembers what
// the mapping needs to be handed out again and the pristine bytes of its writable ranges.
void RememberPeMapping(const uint8_t *file, size_t size, const KeptPeMapping &mapping,
                       const std::vector<WritableRange> &writable);

// On release: parks a remembered mapping (returns true), or returns false for the caller to unmap.
bool ParkPeMapping(uint8_t *base);

}  // namespace sim
