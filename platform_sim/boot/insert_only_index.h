// A hash index the core's tables look their objects up in on every service call: handles and
// events by address, protocols by GUID. Entries are added and never removed (a handle or event
// that goes stays known, so that a stale one is recognised), which lets the index be one flat
// array probed in a line: no node per entry, no division per lookup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace sim {

template <typename Key, typename Value, typename Hash>
class InsertOnlyIndex {
 public:
  // The value stored for `key`, or NULL.
  const Value *Find(const Key &key) const {
    if (slots_.empty()) return nullptr;
    for (size_t at = SlotOf(key);; at = (at + 1) & (slots_.size() - 1)) {
      const Slot &slot = slots_[at];
      if (!slot.used) return nullptr;
      if (slot.key == key) return &slot.value;
    }
  }
  Value *Find(const Key &key) { return const_cast<Value *>(std::as_const(*this).Find(key)); }

  // Adds `key`, which must not be there yet; returns its value's place.
  Value &Add(const Key &key, Value value) {
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    ++count_;
    return Place(key, std::move(value));
  }

  size_t Size() const { return count_; }

 private:
  struct Slot {
    bool used = false;
    Key key{};
    Value value{};
  };

  size_t SlotOf(const Key &key) const {
    // Fibonacci hashing: the high bits of the product are well mixed even for aligned addresses.
    return static_cast<size_t>((static_cast<uint64_t>(Hash()(key)) * 0x9E3779B97F4A7C15ULL) >> shift_);
  }

  Value &Place(const Key &key, Value value) {
    size_t at = SlotOf(key);
    while (slots_[at].used) at = (at + 1) & (slots_.size() - 1);
    slots_[at].used = true;
    slots_[at].key = key;
    slots_[at].value = std::move(value);
    return slots_[at].value;
  }

  void Grow() {
    std::vector<Slot> old = std::move(slots_);
    const size_t size = old.empty() ? 64 : old.size() * 2;
    slots_ = std::vector<Slot>(size);
    shift_ = 64;
    for (size_t s = size; s > 1; s >>= 1) --shift_;
    for (Slot &slot : old)
      if (slot.used) Place(slot.key, std::move(slot.value));
  }

  std::vector<Slot> slots_;
  size_t count_ = 0;
  unsigned shift_ = 64;
};

}  // namespace sim
