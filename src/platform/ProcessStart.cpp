#include "platform/ProcessStart.h"

#include <cstdlib>
#include <new>

namespace queldar::platform {

namespace {

// Enough for the exception object and the failure message that follows.
constexpr std::size_t kReserveBytes = 64 * 1024;
void* reserve = nullptr;

void giveBackReserve() {
  std::free(reserve);
  reserve = nullptr;
  // From now on a failed allocation fails at once.
  std::set_new_handler(nullptr);
  throw std::bad_alloc();
}

}  // namespace

bool reserveMemoryForFailure() {
  reserve = std::malloc(kReserveBytes);
  if (!reserve) return false;
  std::set_new_handler(giveBackReserve);
  return true;
}

}  // namespace queldar::platform
