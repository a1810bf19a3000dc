// When something happened in a machine's boot: while the drivers loaded and ran their entry
// points, inside the BDS Entry before the first step, during step N, or after Entry returned.
// The platform keeps its own records (protocol installs, status codes, variable writes, the
// writes the store refused, resets); the timeline marks where each kind of record stood when a
// phase began, so every record can be given the phase it happened in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

class Platform;

struct BootPhase {
  enum Kind { kDriverEntry, kBdsEntry, kStep, kAfterBds };
  Kind kind = kDriverEntry;
  int step = 0;  // for kStep: 1..76

  static BootPhase Step(int n) { return {kStep, n}; }
  bool operator==(const BootPhase &) const = default;
};

struct PhaseMark {
  BootPhase phase;
  size_t protocols, status_codes, journal, resets, refused_writes, images, group_signals, gcd_operations,
      variable_reads;
  uint64_t microseconds;  // the virtual clock when the phase began
};

class BootTimeline {
 public:
  // A phase begins now: the positions of the platform's records are noted.
  void Enter(BootPhase phase, Platform &platform);
  // The phase of the record at `index` of the kind `field` counts; the first phase for records
  // made before the timeline began.
  BootPhase PhaseOf(size_t index, size_t PhaseMark::*field) const;
  // The phase now (the first one when none has begun).
  BootPhase Current() const { return marks_.empty() ? BootPhase{} : marks_.back().phase; }
  const std::vector<PhaseMark> &Marks() const { return marks_; }

 private:
  std::vector<PhaseMark> marks_;
};

}  // namespace sim
