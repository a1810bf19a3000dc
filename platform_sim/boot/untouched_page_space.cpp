#include "platform_sim/boot/untouched_page_space.h"

#include <sys/mman.h>

#include <iterator>
#include <map>
#include <mutex>

namespace sim {
namespace {

constexpr uint64_t kPageBytes = 4096;
// Room for the images of several machines at once, kernels included; beyond it the caller
// falls back to host pages.
constexpr uint64_t kReservedPages = (1ULL << 30) / kPageBytes;

struct UntouchedSpace {
  std::mutex lock;
  uint64_t base = 0;  // 0: the host refused the reservation
  // Free extents, page offsets into the range by start: first fit, joined when given back.
  std::map<uint64_t, uint64_t> free;
};

UntouchedSpace &Space() {
  static UntouchedSpace *space = [] {
    auto *s = new UntouchedSpace();
    void *at = mmap(nullptr, kReservedPages * kPageBytes, PROT_NONE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (at != MAP_FAILED) {
      s->base = reinterpret_cast<uint64_t>(at);
      s->free[0] = kReservedPages;
    }
    return s;
  }();
  return *space;
}

}  // namespace

uint64_t TakeUntouchedPages(uint64_t pages) {
  UntouchedSpace &s = Space();
  std::lock_guard<std::mutex> hold(s.lock);
  if (s.base == 0 || pages == 0) return 0;
  for (auto it = s.free.begin(); it != s.free.end(); ++it) {
    if (it->second < pages) continue;
    const uint64_t start = it->first;
    const uint64_t left = it->second - pages;
    s.free.erase(it);
    if (left != 0) s.free[start + pages] = left;
    return s.base + start * kPageBytes;
  }
  return 0;
}

bool GiveBackUntouchedPages(uint64_t base, uint64_t pages) {
  UntouchedSpace &s = Space();
  std::lock_guard<std::mutex> hold(s.lock);
  if (s.base == 0 || base < s.base || (base - s.base) % kPageBytes != 0) return false;
  uint64_t start = (base - s.base) / kPageBytes;
  if (start + pages > kReservedPages) return false;
  auto next = s.free.lower_bound(start);
  if (next != s.free.end() && next->first == start + pages) {
    pages += next->second;
    next = s.free.erase(next);
  }
  if (next != s.free.begin()) {
    auto before = std::prev(next);
    if (before->first + before->second == start) {
      start = before->first;
      pages += before->second;
      s.free.erase(before);
    }
  }
  s.free[start] = pages;
  return true;
}

}  // namespace sim
