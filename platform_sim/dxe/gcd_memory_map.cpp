/*
 * Keeps two address maps, memory and I/O, each a sorted vector of descriptors that touch without
 * gaps or overlaps. The public methods are thin wrappers around templates that serve both maps. A
 * change first checks its whole range and only then goes through Apply, which splits at the edges,
 * edits and merges, so a rejected call leaves the map as it was. A descriptor counts as allocated
 * exactly when its ImageHandle is non-null. Mutating calls, failed ones included, end in Record,
 * while lookups are not logged.
 */
#include "platform_sim/dxe/gcd_memory_map.h"

#include <algorithm>
#include <functional>
#include <optional>

namespace sim {

namespace {

constexpr uint64_t kIoSpaceLimit = 0x10000;
constexpr uint64_t kPageMask = EFI_PAGE_SIZE - 1;

// These overloads, like the SameFields pair, hide the differing field names so that the templates
// below can work on either descriptor type.
UINT32 TypeOf(const EFI_GCD_MEMORY_SPACE_DESCRIPTOR &d) {
  return d.GcdMemoryType;
}
UINT32 TypeOf(const EFI_GCD_IO_SPACE_DESCRIPTOR &d) {
  return d.GcdIoType;
}

// The handles take part in the comparison, so neighbouring allocations of different owners stay
// separate. Two made with the same image and device, and otherwise equal, merge into one
// descriptor.
bool SameFields(const EFI_GCD_MEMORY_SPACE_DESCRIPTOR &a, const EFI_GCD_MEMORY_SPACE_DESCRIPTOR &b) {
  return a.GcdMemoryType == b.GcdMemoryType && a.Capabilities == b.Capabilities &&
         a.Attributes == b.Attributes && a.ImageHandle == b.ImageHandle && a.DeviceHandle == b.DeviceHandle;
}
bool SameFields(const EFI_GCD_IO_SPACE_DESCRIPTOR &a, const EFI_GCD_IO_SPACE_DESCRIPTOR &b) {
  return a.GcdIoType == b.GcdIoType && a.ImageHandle == b.ImageHandle && a.DeviceHandle == b.DeviceHandle;
}

template <typename D>
uint64_t End(const D &d) {
  return d.BaseAddress + d.Length;
}

// Whether [base, base + length) lies inside [0, limit) without wrapping.
bool InSpace(uint64_t base, uint64_t length, uint64_t limit) {
  // Comparing with `limit - base` avoids computing `base + length`, which could wrap. In I/O
  // space, base 0xFFF8 with length 8 fits because 0x10000 - 0xFFF8 = 8, and length 9 does not.
  return base < limit && length <= limit - base;
}

// Whether every descriptor overlapping [base, end) satisfies `test`.
template <typename D, typename Test>
bool AllOverlapping(const std::vector<D> &map, uint64_t base, uint64_t end, Test test) {
  // Callers reject a zero length and check InSpace first, so `end` is above `base` and has not
  // wrapped. Descriptors that only touch the range at an edge are not tested.
  for (const D &d : map)
    if (d.BaseAddress < end && End(d) > base && !test(d)) return false;
  return true;
}

// Makes `address` a descriptor boundary.
template <typename D>
void SplitAt(std::vector<D> &map, uint64_t address) {
  for (size_t i = 0; i < map.size(); ++i) {
    D &d = map[i];
    // Both comparisons are strict: an address that is already a boundary, or lies at the end of
    // the space, needs no split and would otherwise yield an empty descriptor.
    if (d.BaseAddress < address && address < End(d)) {
      D tail = d;
      tail.BaseAddress = address;
      // The tail must be measured before `d` is shortened, because End(d) reads d.Length.
      // Splitting [0, 0x10000) at 0x3F8 gives lengths 0x3F8 and 0xFC08.
      tail.Length = End(d) - address;
      d.Length = address - d.BaseAddress;
      map.insert(map.begin() + static_cast<std::ptrdiff_t>(i) + 1, tail);
      // The insert may have moved the vector's storage, so `d` must not be used any more. At most
      // one descriptor contains the address, so the search is over anyway.
      return;
    }
  }
}

// Applies `change` to the descriptors of [base, end), splitting at the edges, then merges
// neighbours that became identical.
template <typename D, typename Change>
void Apply(std::vector<D> &map, uint64_t base, uint64_t end, Change change) {
  // After both splits each descriptor lies entirely inside or entirely outside the range, which
  // lets the loop below select by containment. `change` must leave BaseAddress and Length alone,
  // or the map would lose its gapless order.
  SplitAt(map, base);
  SplitAt(map, end);
  for (D &d : map)
    if (d.BaseAddress >= base && End(d) <= end) change(d);
  std::vector<D> merged;
  // The merge pass covers the whole map, since an edited range can also match the neighbours
  // outside it. The vector's contents are replaced, so references to descriptors taken earlier do
  // not survive a change.
  for (const D &d : map) {
    if (!merged.empty() && SameFields(merged.back(), d) && End(merged.back()) == d.BaseAddress)
      merged.back().Length += d.Length;
    else
      merged.push_back(d);
  }
  map = std::move(merged);
}

// Both helpers need a power of two, for which `alignment - 1` masks the low bits. AlignUp(0x1234,
// 0x1000) is 0x2233 with its low 12 bits cleared, 0x2000.
uint64_t AlignUp(uint64_t value, uint64_t alignment) {
  return (value + alignment - 1) & ~(alignment - 1);
}
uint64_t AlignDown(uint64_t value, uint64_t alignment) {
  return value & ~(alignment - 1);
}

// The allocation search shared by memory and I/O space: a range of `length` bytes aligned to
// 2^alignment_bits, made only of unallocated descriptors of `type`.
template <typename D>
EFI_STATUS Allocate(std::vector<D> &map, uint64_t limit, EFI_GCD_ALLOCATE_TYPE allocate_type, UINT32 type,
                    UINTN alignment_bits, uint64_t length, uint64_t *base, EFI_HANDLE image,
                    EFI_HANDLE device) {
  // A null image is refused because a null ImageHandle is what marks a range as free. `*base` is
  // an input for the fixed-address and maximum-address modes and the result in all modes. An
  // alignment_bits of 64 or more would make the shift below undefined.
  if (base == nullptr || length == 0 || image == nullptr || allocate_type >= EfiGcdMaxAllocateType ||
      alignment_bits >= 64)
    return EFI_INVALID_PARAMETER;
  const uint64_t alignment = uint64_t{1} << alignment_bits;
  auto usable = [&](const D &d) { return TypeOf(d) == type && d.ImageHandle == nullptr; };

  std::optional<uint64_t> found;
  if (allocate_type == EfiGcdAllocateAddress) {
    // A fixed address is taken as given or refused, never rounded to the alignment.
    if ((*base & (alignment - 1)) != 0) return EFI_NOT_FOUND;
    if (!InSpace(*base, length, limit)) return EFI_NOT_FOUND;
    if (!AllOverlapping(map, *base, *base + length, usable)) return EFI_NOT_FOUND;
    found = *base;
  } else {
    uint64_t ceiling = limit;  // exclusive
    // The caller's maximum is the last usable address, so one is added to make it exclusive:
    // 0xFFFF gives 0x10000. UINT64_MAX is handled apart because adding one would wrap to 0.
    if (allocate_type == EfiGcdAllocateMaxAddressSearchBottomUp ||
        allocate_type == EfiGcdAllocateMaxAddressSearchTopDown)
      ceiling = std::min(limit, *base == UINT64_MAX ? limit : *base + 1);
    const bool top_down = allocate_type == EfiGcdAllocateAnySearchTopDown ||
                          allocate_type == EfiGcdAllocateMaxAddressSearchTopDown;
    // Runs of consecutive usable descriptors.
    std::vector<std::pair<uint64_t, uint64_t>> runs;
    for (const D &d : map) {
      // Capabilities and attributes are not compared, so an allocation may span neighbours that
      // differ only in those. Apply later sets just the handles, and they keep their differences.
      if (!usable(d)) continue;
      if (!runs.empty() && runs.back().second == d.BaseAddress)
        runs.back().second = End(d);
      else
        runs.emplace_back(d.BaseAddress, End(d));
    }
    if (top_down) std::reverse(runs.begin(), runs.end());
    for (auto [start, end] : runs) {
      end = std::min(end, ceiling);
      // A run that starts at or above the ceiling has `end <= start` after clipping. Testing that
      // first keeps the subtraction from wrapping.
      if (end <= start || end - start < length) continue;
      // One candidate per run is enough, as it is the highest or lowest aligned position. For the
      // run [0x1000, 0x9800), length 0x2000 and alignment 0x1000, top-down takes 0x7800 down to
      // 0x7000, while bottom-up takes 0x1000.
      uint64_t candidate = top_down ? AlignDown(end - length, alignment) : AlignUp(start, alignment);
      // Rounding down can fall below the run, and rounding up can pass its end or wrap to a small
      // value. The first two tests catch these before `end - candidate` is computed.
      if (candidate < start || candidate > end || end - candidate < length) continue;
      found = candidate;
      break;
    }
    if (!found) return EFI_NOT_FOUND;
  }
  Apply(map, *found, *found + length, [&](D &d) {
    d.ImageHandle = image;
    d.DeviceHandle = device;
  });
  *base = *found;
  return EFI_SUCCESS;
}

// The range need not match an earlier allocation: freeing 0x1000 bytes at 0x2000 out of [0x1000,
// 0x5000) leaves [0x1000, 0x2000) and [0x3000, 0x5000) allocated. One free byte in the range fails
// the whole call.
template <typename D>
EFI_STATUS Free(std::vector<D> &map, uint64_t limit, uint64_t base, uint64_t length) {
  if (length == 0) return EFI_INVALID_PARAMETER;
  if (!InSpace(base, length, limit)) return EFI_UNSUPPORTED;
  if (!AllOverlapping(map, base, base + length, [](const D &d) { return d.ImageHandle != nullptr; }))
    return EFI_NOT_FOUND;
  Apply(map, base, base + length, [](D &d) {
    d.ImageHandle = nullptr;
    d.DeviceHandle = nullptr;
  });
  return EFI_SUCCESS;
}

template <typename D>
EFI_STATUS Remove(std::vector<D> &map, uint64_t limit, uint64_t base, uint64_t length) {
  if (length == 0) return EFI_INVALID_PARAMETER;
  if (!InSpace(base, length, limit)) return EFI_UNSUPPORTED;
  // Type 0 is NonExistent in both enumerations. This test comes first, so a range with both a hole
  // and an allocated part reports EFI_NOT_FOUND, not EFI_ACCESS_DENIED.
  if (!AllOverlapping(map, base, base + length, [](const D &d) { return TypeOf(d) != 0; }))
    return EFI_NOT_FOUND;
  if (!AllOverlapping(map, base, base + length, [](const D &d) { return d.ImageHandle == nullptr; }))
    return EFI_ACCESS_DENIED;
  // Resets every field but the extent, so the range becomes equal to untouched space and Apply can
  // merge it with adjacent holes.
  Apply(map, base, base + length, [](D &d) {
    D empty{};
    empty.BaseAddress = d.BaseAddress;
    empty.Length = d.Length;
    d = empty;
  });
  return EFI_SUCCESS;
}

// Returns the entire merged descriptor around the address, so its BaseAddress may be lower than
// the address asked for.
template <typename D>
EFI_STATUS Describe(const std::vector<D> &map, uint64_t address, D *descriptor) {
  if (descriptor == nullptr) return EFI_INVALID_PARAMETER;
  for (const D &d : map)
    if (d.BaseAddress <= address && address < End(d)) {
      *descriptor = d;
      return EFI_SUCCESS;
    }
  return EFI_NOT_FOUND;
}

}  // namespace

// The limit is exclusive: the default of 39 bits gives 0x8000000000. For 64 bits the shift would
// be undefined and 2^64 does not fit, so UINT64_MAX is used.
GcdMemoryMap::GcdMemoryMap(unsigned address_bits)
    : memory_limit_(address_bits >= 64 ? UINT64_MAX : uint64_t{1} << address_bits) {
  // A zeroed descriptor has type NonExistent and no owner, so each map starts as one hole spanning
  // its space.
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR memory{};
  memory.Length = memory_limit_;
  memory_.push_back(memory);
  EFI_GCD_IO_SPACE_DESCRIPTOR io{};
  io.Length = kIoSpaceLimit;
  io_.push_back(io);
}

EFI_STATUS GcdMemoryMap::Record(const char *operation, uint64_t base, uint64_t length, uint64_t value,
                                EFI_STATUS status) {
  operations_.push_back({operation, base, length, value, status});
  return status;
}

EFI_STATUS GcdMemoryMap::AddMemorySpace(EFI_GCD_MEMORY_TYPE type, uint64_t base, uint64_t length,
                                        uint64_t capabilities) {
  // The checks sit in a lambda so that each early return still reaches the single Record call
  // below.
  auto run = [&]() -> EFI_STATUS {
    if (type == EfiGcdMemoryTypeNonExistent || type >= EfiGcdMemoryTypeMaximum) return EFI_INVALID_PARAMETER;
    if (length == 0) return EFI_INVALID_PARAMETER;
    if (!InSpace(base, length, memory_limit_)) return EFI_UNSUPPORTED;
    if (!AllOverlapping(memory_, base, base + length,
                        [](const auto &d) { return d.GcdMemoryType == EfiGcdMemoryTypeNonExistent; }))
      return EFI_ACCESS_DENIED;
    Apply(memory_, base, base + length, [&](auto &d) {
      d.GcdMemoryType = type;
      d.Capabilities = capabilities;
      d.Attributes = 0;
    });
    return EFI_SUCCESS;
  };
  const EFI_STATUS status = Record("AddMemorySpace", base, length, type, run());
  // Completes the entry Record has just appended, whose `value` already holds the type.
  operations_.back().capabilities = capabilities;
  return status;
}

EFI_STATUS GcdMemoryMap::RemoveMemorySpace(uint64_t base, uint64_t length) {
  return Record("RemoveMemorySpace", base, length, 0, Remove(memory_, memory_limit_, base, length));
}

EFI_STATUS GcdMemoryMap::AllocateMemorySpace(EFI_GCD_ALLOCATE_TYPE allocate_type, EFI_GCD_MEMORY_TYPE type,
                                             UINTN alignment_bits, uint64_t length, uint64_t *base,
                                             EFI_HANDLE image, EFI_HANDLE device) {
  EFI_STATUS status = type >= EfiGcdMemoryTypeMaximum ? EFI_INVALID_PARAMETER
                                                      : Allocate(memory_, memory_limit_, allocate_type, type,
                                                                 alignment_bits, length, base, image, device);
  // On failure `*base` may be null or still hold the caller's request, so the log gets 0 instead.
  return Record("AllocateMemorySpace", base && !EFI_ERROR(status) ? *base : 0, length, type, status);
}

EFI_STATUS GcdMemoryMap::FreeMemorySpace(uint64_t base, uint64_t length) {
  return Record("FreeMemorySpace", base, length, 0, Free(memory_, memory_limit_, base, length));
}

EFI_STATUS GcdMemoryMap::GetMemorySpaceDescriptor(uint64_t address,
                                                  EFI_GCD_MEMORY_SPACE_DESCRIPTOR *descriptor) const {
  return Describe(memory_, address, descriptor);
}

EFI_STATUS GcdMemoryMap::SetMemorySpaceAttributes(uint64_t base, uint64_t length, uint64_t attributes) {
  auto run = [&]() -> EFI_STATUS {
    if (length == 0 || (base & kPageMask) != 0 || (length & kPageMask) != 0) return EFI_INVALID_PARAMETER;
    if (!InSpace(base, length, memory_limit_)) return EFI_UNSUPPORTED;
    // Requested bits must be a subset of the capabilities of every descriptor touched. With
    // capabilities 0x8, attributes 0x9 fail because 0x9 & ~0x8 = 0x1.
    if (!AllOverlapping(memory_, base, base + length, [&](const auto &d) {
          return d.GcdMemoryType != EfiGcdMemoryTypeNonExistent && (attributes & ~d.Capabilities) == 0;
        }))
      return EFI_UNSUPPORTED;
    Apply(memory_, base, base + length, [&](auto &d) { d.Attributes = attributes; });
    return EFI_SUCCESS;
  };
  return Record("SetMemorySpaceAttributes", base, length, attributes, run());
}

EFI_STATUS GcdMemoryMap::SetMemorySpaceCapabilities(uint64_t base, uint64_t length, uint64_t capabilities) {
  auto run = [&]() -> EFI_STATUS {
    if (length == 0 || (base & kPageMask) != 0 || (length & kPageMask) != 0) return EFI_INVALID_PARAMETER;
    if (!InSpace(base, length, memory_limit_)) return EFI_UNSUPPORTED;
    // The mirror of the check in SetMemorySpaceAttributes: capabilities cannot drop a bit that is
    // currently set as an attribute. With attributes 0x8, new capabilities 0x7 are refused until
    // that attribute is cleared.
    if (!AllOverlapping(memory_, base, base + length, [&](const auto &d) {
          return d.GcdMemoryType != EfiGcdMemoryTypeNonExistent && (d.Attributes & ~capabilities) == 0;
        }))
      return EFI_UNSUPPORTED;
    Apply(memory_, base, base + length, [&](auto &d) { d.Capabilities = capabilities; });
    return EFI_SUCCESS;
  };
  return Record("SetMemorySpaceCapabilities", base, length, capabilities, run());
}

EFI_STATUS GcdMemoryMap::AddIoSpace(EFI_GCD_IO_TYPE type, uint64_t base, uint64_t length) {
  // Ports have no page granularity, capabilities or attributes, so any non-empty range inside the
  // space will do if all of it is still NonExistent.
  auto run = [&]() -> EFI_STATUS {
    if (type == EfiGcdIoTypeNonExistent || type >= EfiGcdIoTypeMaximum || length == 0)
      return EFI_INVALID_PARAMETER;
    if (!InSpace(base, length, kIoSpaceLimit)) return EFI_UNSUPPORTED;
    if (!AllOverlapping(io_, base, base + length,
                        [](const auto &d) { return d.GcdIoType == EfiGcdIoTypeNonExistent; }))
      return EFI_ACCESS_DENIED;
    Apply(io_, base, base + length, [&](auto &d) { d.GcdIoType = type; });
    return EFI_SUCCESS;
  };
  return Record("AddIoSpace", base, length, type, run());
}

EFI_STATUS GcdMemoryMap::RemoveIoSpace(uint64_t base, uint64_t length) {
  return Record("RemoveIoSpace", base, length, 0, Remove(io_, kIoSpaceLimit, base, length));
}

EFI_STATUS GcdMemoryMap::AllocateIoSpace(EFI_GCD_ALLOCATE_TYPE allocate_type, EFI_GCD_IO_TYPE type,
                                         UINTN alignment_bits, uint64_t length, uint64_t *base,
                                         EFI_HANDLE image, EFI_HANDLE device) {
  EFI_STATUS status = type >= EfiGcdIoTypeMaximum ? EFI_INVALID_PARAMETER
                                                  : Allocate(io_, kIoSpaceLimit, allocate_type, type,
                                                             alignment_bits, length, base, image, device);
  return Record("AllocateIoSpace", base && !EFI_ERROR(status) ? *base : 0, length, type, status);
}

EFI_STATUS GcdMemoryMap::FreeIoSpace(uint64_t base, uint64_t length) {
  return Record("FreeIoSpace", base, length, 0, Free(io_, kIoSpaceLimit, base, length));
}

EFI_STATUS GcdMemoryMap::GetIoSpaceDescriptor(uint64_t address,
                                              EFI_GCD_IO_SPACE_DESCRIPTOR *descriptor) const {
  return Describe(io_, address, descriptor);
}

}  // namespace sim
