#include "platform_sim/pe/pe_mapping_cache.h"

#include <sys/mman.h>

#include <cstring>
#include <list>
#include <memory>
#include <mutex>

#include "platform_sim/trap/code_call_hook.h"

namespace sim {
namespace {

// Enough for the images of a scenario booted over and over; the oldest parked mapping goes
// first when a fuzzer loads one new file after another.
constexpr size_t kMaxParked = 32;
constexpr size_t kMaxParkedBytes = size_t{256} << 20;

struct Mapping {
  KeptPeMapping kept;
  std::shared_ptr<const std::vector<uint8_t>> file;
  std::vector<PageProtection> protections;  // from no access to the sections' protections
  std::vector<PageProtection> writable;     // the runs of writable pages
  std::vector<uint8_t> pristine;            // their bytes, one run after the other
  bool withoutAccess = false;               // parked with PROT_NONE
};

thread_local int g_teardowns = 0;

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
    if (it->withoutAccess) ApplyPageProtections(it->kept.base, it->protections);
    it->withoutAccess = false;
    const uint8_t *from = it->pristine.data();
    for (const PageProtection &p : it->writable) {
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

void RememberPeMapping(const uint8_t *file, size_t size, const KeptPeMapping &mapping,
                       const std::vector<PageProtection> &runs) {
  MappingCache &cache = Cache();
  std::lock_guard<std::mutex> guard(cache.lock);
  Mapping m;
  m.kept = mapping;
  // Mappings of one file share its bytes.
  for (const auto *list : {&cache.inUse, &cache.parked})
    for (const Mapping &other : *list)
      if (m.file == nullptr && SameFile(other, file, size)) m.file = other.file;
  if (m.file == nullptr) m.file = std::make_shared<const std::vector<uint8_t>>(file, file + size);
  m.protections = FewestPageProtections(runs);
  for (const PageProtection &p : runs)
    if (p.prot & PROT_WRITE) {
      m.writable.push_back(p);
      m.pristine.insert(m.pristine.end(), mapping.base + p.offset, mapping.base + p.offset + p.length);
    }
  cache.inUse.push_back(std::move(m));
}

bool ParkPeMapping(uint8_t *base) {
  MappingCache &cache = Cache();
  std::lock_guard<std::mutex> guard(cache.lock);
  auto it = cache.inUse.begin();
  while (it != cache.inUse.end() && it->kept.base != base) ++it;
  if (it == cache.inUse.end()) return false;
  if (g_teardowns == 0) {
    mprotect(base, it->kept.length, PROT_NONE);
    it->withoutAccess = true;
  }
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

// Code that runs while the teardown is under way (a driver's Stop as a protocol goes) could
// still call an image unloaded before it.
static void TakeAccessFromParked() {
  MappingCache &cache = Cache();
  std::lock_guard<std::mutex> guard(cache.lock);
  for (Mapping &m : cache.parked)
    if (!m.withoutAccess) {
      mprotect(m.kept.base, m.kept.length, PROT_NONE);
      m.withoutAccess = true;
    }
}

ParkingAtTeardown::ParkingAtTeardown() {
  if (g_teardowns++ == 0) CodeCalls().before = TakeAccessFromParked;
}

ParkingAtTeardown::~ParkingAtTeardown() {
  if (--g_teardowns == 0) CodeCalls().before = nullptr;
}

void DropParkedPeMappings() {
  MappingCache &cache = Cache();
  std::lock_guard<std::mutex> guard(cache.lock);
  for (const Mapping &m : cache.parked) munmap(m.kept.base, m.kept.length);
  cache.parked.clear();
  cache.parkedBytes = 0;
}

}  // namespace sim
