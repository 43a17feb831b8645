#include "fake/AllocationFaults.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace queldar::fake {
namespace {

// Read by every allocation of the test program, from whatever thread.
std::atomic<bool> armed = false;
std::size_t counted = 0;
std::size_t failing = 0;
bool failedOnce = false;

}  // namespace

FailingAllocation::FailingAllocation(std::size_t nth) {
  counted = 0;
  failing = nth;
  failedOnce = false;
  armed = true;
}

FailingAllocation::~FailingAllocation() { armed = false; }

std::size_t FailingAllocation::allocations() const { return counted; }

bool FailingAllocation::failed() const { return failedOnce; }

}  // namespace queldar::fake

// Replaced for the whole test program, every form but the aligned ones, so
// that all of them take memory from malloc and give it back to free, also
// under the sanitizers.
void* operator new(std::size_t size) {
  using namespace queldar::fake;
  if (armed.load(std::memory_order_relaxed) && ++counted == failing) {
    failedOnce = true;
    throw std::bad_alloc();
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& nothrow) noexcept {
  return operator new(size, nothrow);
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
