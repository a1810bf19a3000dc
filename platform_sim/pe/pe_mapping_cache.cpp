#include "platform_sim/pe/pe_mapping_cache.h"

#include <sys/mman.h>

#include <cstring>
#include <list>
#include <memory>
#include <mutex>

namespace sim {
namespace {

// Enough for the images of a scenario booted over and over; the oldest parked mapping goes
// first when a fuzzer loads one new file after another.
constexpr size_t kMaxParked = 32;
constexpr size_t kMaxParkedBytes = size_t{256} << 20;

struct Mapping {
  KeptPeMapping kept;
  std::shared_ptr<const std::vector<uint8_t>> file;
  std::vector<PageProtection> protections;
  std::vector<uint8_t> pristine;  // the writable ranges' bytes, one after the other
};

struct MappingCache {
  std::mutex lock;
  std::list<Mapping> inUse;
  std::list<Mapping> parked;  // oldest first
  size_t parkedBytes = 0;
};

MappingCache &Cache() {
  static MappingCache *cache = new MappingCache;  // outlives every image, even at exit
  return *cache;
}

bool SameFile(const Mapping &m, const uint8_t *file, size_t size) {
  return m.file->size() == size && std::memcmp(m.file->data(), file, size) == 0;
}

}  // namespace

bool TakeKeptPeMapping(const uint8_t *file, size_t size, KeptPeMapping *out) {
  MappingCache &cache = Cache();
  std::lock_guard<std::mutex> guard(cache.lock);
  for (auto it = cache.parked.begin(); it != cache.parked.end(); ++it) {
    if (!SameFile(*it, file, size)) continue;
    ApplyPageProtections(it->kept.base, it->protections);
    const uint8_t *from = it->pristine.data();
    for (const PageProtection &p : it->protections) {
      if (!(p.prot & PROT_WRITE)) continue;
      std::memcpy(it->kept.base + p.offset, from, p.length);
      from += p.length;
    }
    cache.parkedBytes -= it->kept.length;
    *out = it->kept;
    cache.inUse.splice(cache.inUse.end(), cache.parked, it);
    return true;
  }
  return false;
}

void ApplyPageProtections(uint8_t *base, const std::vector<PageProtection> &protections) {
  for (const PageProtection &p : protections) mprotect(base + p.offset, p.length, p.prot);
}

void RememberPeMapping(const uint8_t *file, size_t size, const KeptPeMapping &mapping,
                       const std::vector<PageProtection> &protections) {
  MappingCache &cache = Cache();
  std::lock_guard<std::mutex> guard(cache.lock);
  Mapping m;
  m.kept = mapping;
  // Mappings of one file share its bytes.
  for (const auto *list : {&cache.inUse, &cache.parked})
    for (const Mapping &other : *list)
      if (m.file == nullptr && SameFile(other, file, size)) m.file = other.file;
  if (m.file == nullptr) m.file = std::make_shared<const std::vector<uint8_t>>(file, file + size);
  m.protections = protections;
  for (const PageProtection &p : protections)
    if (p.prot & PROT_WRITE)
      m.pristine.insert(m.pristine.end(), mapping.base + p.offset, mapping.base + p.offset + p.length);
  cache.inUse.push_back(std::move(m));
}

bool ParkPeMapping(uint8_t *base) {
  MappingCache &cache = Cache();
  std::lock_guard<std::mutex> guard(cache.lock);
  auto it = cache.inUse.begin();
  while (it != cache.inUse.end() && it->kept.base != base) ++it;
  if (it == cache.inUse.end()) return false;
  mprotect(base, it->kept.length, PROT_NONE);
  cache.parkedBytes += it->kept.length;
  cache.parked.splice(cache.parked.end(), cache.inUse, it);
  while (cache.parked.size() > kMaxParked || cache.parkedBytes > kMaxParkedBytes) {
    Mapping &oldest = cache.parked.front();
    munmap(oldest.kept.base, oldest.kept.length);
    cache.parkedBytes -= oldest.kept.length;
    cache.parked.pop_front();
  }
  return true;
}

void DropParkedPeMappings() {
  MappingCache &cache = Cache();
  std::lock_guard<std::mutex> guard(cache.lock);
  for (const Mapping &m : cache.parked) munmap(m.kept.base, m.kept.length);
  cache.parked.clear();
  cache.parkedBytes = 0;
}

}  // namespace sim
