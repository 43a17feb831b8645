#include "platform/ProcessStart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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

bool openClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is taken, which is this one.
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened < 0) return false;
    if (opened != fd) {
      const bool moved = ::dup2(opened, fd) == fd;
      ::close(opened);
      if (!moved) return false;
    }
  }
  return true;
}

bool reserveMemoryForFailure() {
  reserve = std::malloc(kReserveBytes);
  if (!reserve) return false;
  std::set_new_handler(giveBackReserve);
  return true;
}

}  // namespace queldar::platform
