// The page protections of a placed image, as the fewest mprotect calls that give every page the
// protection its section asks for. A kept mapping goes back and forth between no access (parked)
// and its section protections (in use); each call costs a walk and often a split of the host's
// memory areas, so the sections' layered list (the whole image read-only, then one entry per
// section) is folded into runs of pages first, and the commonest protection is given to the
// whole mapping in one call, leaving one call for each run that differs from it.
#pragma once

#include <cstddef>
#include <vector>

namespace sim {

// Offset and length in bytes, PROT_* bits; a list is applied in order, later entries winning.
struct PageProtection {
  size_t offset = 0;
  size_t length = 0;
  int prot = 0;
  bool operator==(const PageProtection &) const = default;
};

// What `layered` leaves on each page of a mapping of `length` bytes (a multiple of the page
// size): the runs of pages of one protection, in address order.
std::vector<PageProtection> PageRuns(size_t length, size_t pageSize,
                                     const std::vector<PageProtection> &layered);

// The same protections page for page as `runs` (PageRuns' list), in as few entries as they allow.
std::vector<PageProtection> FewestPageProtections(const std::vector<PageProtection> &runs);

void ApplyPageProtections(unsigned char *base, const std::vector<PageProtection> &protections);

}  // namespace sim
