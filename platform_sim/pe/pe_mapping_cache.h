// Mappings of unloaded images, kept for the next load of the same file: a machine that boots
// again after a reset loads the same images, and placing one anew costs an mmap, a page fault
// per page, an mprotect per section and an munmap, more than the boot code the image runs.
// A kept mapping holds its image as it was right after relocation; when it is taken again it gets
// its protections back and its writable pages (all of it when the sections could not be
// protected apart) are copied back from that snapshot, so the next load sees exactly the bytes a
// fresh placement at that address would give. Pages the image could not write are left as they
// are.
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

// Protections of a mapping's pages, applied in order: offset and length in bytes, PROT_* bits.
struct PageProtection {
  size_t offset = 0;
  size_t length = 0;
  int prot = 0;
};
void ApplyPageProtections(uint8_t *base, const std::vector<PageProtection> &protections);

// Called once a fresh mapping is placed and relocated, before it is protected: remembers what
// the mapping needs to be handed out again and the pristine bytes of the pages it may write.
void RememberPeMapping(const uint8_t *file, size_t size, const KeptPeMapping &mapping,
                       const std::vector<PageProtection> &protections);

// On release: parks a remembered mapping without any access, so that a call into an unloaded
// image still faults (returns true), or returns false for the caller to unmap.
bool ParkPeMapping(uint8_t *base);

// Unmaps every parked mapping (for a caller that checks what the loader leaves mapped).
void DropParkedPeMappings();

}  // namespace sim
