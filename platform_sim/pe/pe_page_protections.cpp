#include "platform_sim/pe/pe_page_protections.h"

#include <sys/mman.h>

#include <map>

namespace sim {

std::vector<PageProtection> PageRuns(size_t length, size_t pageSize,
                                     const std::vector<PageProtection> &layered) {
  const size_t pages = length / pageSize;
  std::vector<int> page(pages, PROT_NONE);
  for (const PageProtection &p : layered)
    for (size_t i = p.offset / pageSize; i < (p.offset + p.length) / pageSize && i < pages; ++i)
      page[i] = p.prot;

  std::vector<PageProtection> runs;
  for (size_t i = 0; i < pages; ++i) {
    if (!runs.empty() && runs.back().prot == page[i])
      runs.back().length += pageSize;
    else
      runs.push_back({i * pageSize, pageSize, page[i]});
  }
  return runs;
}

std::vector<PageProtection> FewestPageProtections(const std::vector<PageProtection> &runs) {
  if (runs.size() <= 1) return runs;
  // The protection most runs share goes to the whole mapping first; ties go to the first seen,
  // so that the list is the same for the same layout.
  std::map<int, size_t> runsOf;
  int commonest = runs.front().prot;
  for (const PageProtection &r : runs)
    if (++runsOf[r.prot] > runsOf[commonest]) commonest = r.prot;
  const size_t length = runs.back().offset + runs.back().length;
  std::vector<PageProtection> fewest = {{0, length, commonest}};
  for (const PageProtection &r : runs)
    if (r.prot != commonest) fewest.push_back(r);
  return fewest;
}

void ApplyPageProtections(unsigned char *base, const std::vector<PageProtection> &protections) {
  for (const PageProtection &p : protections) mprotect(base + p.offset, p.length, p.prot);
}

}  // namespace sim
