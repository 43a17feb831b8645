#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/HostDosServices.h"
#include "platform/LinuxFileServices.h"
#include "platform/LinuxHostCalls.h"
#include "platform/LinuxSystemServices.h"
#include "platform/ProcessStart.h"

namespace queldar::platform {

DosServices processHostDosServices() {
  return {processLinuxFileServices(), processLinuxSystemServices()};
}

bool openClosedStandardDescriptors() {
  // One look at all three: a descriptor that is not open answers POLLNVAL.
  pollfd standard[] = {{STDIN_FILENO, 0, 0}, {STDOUT_FILENO, 0, 0}, {STDERR_FILENO, 0, 0}};
  const bool looked = ::poll(standard, 3, 0) >= 0;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    const bool closed = looked ? (standard[fd].revents & POLLNVAL) != 0
                               : hostCalls().fcntl(fd, F_GETFD, 0) == -1 && errno == EBADF;
    if (!closed) continue;
    // The lowest free descriptor is taken, which is this one.
    const int opened =
        hostCalls().openat(AT_FDCWD, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    if (opened < 0) return false;
    if (opened != fd) {
      const bool moved = hostCalls().dup2(opened, fd) == fd;
      hostCalls().close(opened);
      if (!moved) return false;
    }
  }
  return true;
}

}  // namespace queldar::platform
