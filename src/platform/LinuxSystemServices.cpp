#include "platform/LinuxSystemServices.h"

#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/CollectedConsole.h"
#include "platform/LinuxHostCalls.h"

namespace queldar::platform {

namespace {

// One write for the whole piece; it is on the descriptor when this returns.
// Bytes it refuses are dropped.
void writeStandard(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  for (int attempts = 0; done < bytes.size() && attempts < 10; ++attempts) {
    const ssize_t put = hostCalls().write(fd, bytes.data() + done, bytes.size() - done);
    if (put > 0) {
      done += static_cast<std::size_t>(put);
      attempts = -1;
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno == EAGAIN) {
      pollfd out{fd, POLLOUT, 0};
      (void)::poll(&out, 1, 100);
      continue;
    }
    return;
  }
}

void writeStandardOutput(std::span<const std::uint8_t> bytes) {
  writeStandard(STDOUT_FILENO, bytes);
}

class LinuxSystemServices final : public DosSystemServices {
 public:
  LinuxSystemServices() {
    // A console that went away is an answer, not the end of the run: a
    // write to a closed pipe is dropped.
    std::signal(SIGPIPE, SIG_IGN);
  }

  void consoleOut(std::uint8_t byte) override { consoleWrite(std::span(&byte, 1)); }
  void consoleWrite(std::span<const std::uint8_t> bytes) override { console_.write(bytes); }
  void consoleFlush() override { console_.flush(); }
  // What the console said comes first when both streams go to one place.
  void errorWrite(std::span<const std::uint8_t> bytes) override {
    console_.flush();
    writeStandard(STDERR_FILENO, bytes);
  }
  bool standardErrorIsJournal() override;
  LocalDate localDate() override;
  bool isConsole(FileHandle handle) override { return handle <= 2 && ::isatty(handle) == 1; }
  void discardTypeAhead() override {
    console_.flush();
    if (::isatty(STDIN_FILENO) == 1) (void)::tcflush(STDIN_FILENO, TCIFLUSH);
  }
  void pauseBriefly() override {
    console_.flush();
    timespec pause{0, 300'000'000};
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
  }

 private:
  CollectedConsole console_{writeStandardOutput, ::isatty(STDOUT_FILENO) != 1};
};

bool LinuxSystemServices::standardErrorIsJournal() {
  // systemd names the stream it connects as "device:inode"; a process that
  // inherited the variable but writes elsewhere must not get the prefix.
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  unsigned long long device = 0, inode = 0;
  char end = 0;
  if (std::sscanf(stream, "%llu:%llu%c", &device, &inode, &end) != 2) return false;
  struct stat status;
  if (hostCalls().fstat(STDERR_FILENO, &status) != 0) return false;
  return status.st_dev == device && status.st_ino == inode;
}

LocalDate LinuxSystemServices::localDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

}  // namespace

std::unique_ptr<DosSystemServices> makeLinuxSystemServices() {
  return std::make_unique<LinuxSystemServices>();
}

DosSystemServices& processLinuxSystemServices() {
  static LinuxSystemServices services;
  return services;
}

}  // namespace queldar::platform
