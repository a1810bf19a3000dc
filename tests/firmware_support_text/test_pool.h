// A malloc-backed pool behind gServices for tests of code that allocates: counts live blocks
// and can make the Nth allocation from now fail.
#pragma once

#include <cstddef>

class TestPool {
 public:
  // Installs the pool's boot services in gServices; the destructor removes them.
  TestPool();
  ~TestPool();
  TestPool(const TestPool &) = delete;
  TestPool &operator=(const TestPool &) = delete;

  // Allocation number n (1 = the next one) and only that one fails; 0 disarms.
  void FailAllocation(std::size_t n);
  std::size_t LiveBlocks() const;
  std::size_t Allocations() const;
};
