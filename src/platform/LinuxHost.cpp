#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/HostDosServices.h"
#include "platform/LinuxDosServices.h"
#include "platform/ProcessStart.h"

namespace queldar::platform {

std::unique_ptr<DosServices> makeHostDosServices() { return makeLinuxDosServices(); }

DosServices& processHostDosServices() { return processDosServices(); }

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

}  // namespace queldar::platform
