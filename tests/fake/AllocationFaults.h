// Memory that runs out, for in-process tests: the test programs' operator new
// is replaced so that a test can make one allocation fail as it would when
// memory is exhausted. Off unless a test arms it; one thread only.
#pragma once

#include <cstddef>

namespace queldar::fake {

// While it lives, the nth allocation made from its start throws
// std::bad_alloc, once; the allocations are counted either way.
class FailingAllocation {
 public:
  explicit FailingAllocation(std::size_t nth);
  ~FailingAllocation();
  FailingAllocation(const FailingAllocation&) = delete;
  FailingAllocation& operator=(const FailingAllocation&) = delete;

  std::size_t allocations() const;
  // Whether the nth allocation came, and failed.
  bool failed() const;
};

}  // namespace queldar::fake
