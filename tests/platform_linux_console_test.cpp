// The Linux host's console on a real terminal and a real pipe: a terminal
// gets every write at once; a pipe gets whole lines, and what is held goes
// out before anything on standard error, before a pause or a wait for input,
// and when the run ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/LinuxSystemServices.h"
#include "platform/ProcessStart.h"
#include "platform_linux_host_calls.h"

namespace queldar::platform {
namespace {

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Points a standard descriptor somewhere else until it goes out of scope.
class Redirected {
 public:
  Redirected(int standard, int target) : standard_(standard) {
    std::fflush(nullptr);
    saved_ = ::dup(standard);
    ::dup2(target, standard);
  }
  ~Redirected() {
    ::dup2(saved_, standard_);
    ::close(saved_);
  }
  Redirected(const Redirected&) = delete;
  Redirected& operator=(const Redirected&) = delete;

 private:
  int standard_;
  int saved_;
};

// What can be read from the descriptor within the time given, and no more.
std::string readWithin(int fd, std::chrono::milliseconds wait, std::size_t expected) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + wait;
  while (got.size() < expected) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(std::max<long>(left.count(), 0))) <= 0) break;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}
// What a pipe holds now.
std::string readNow(int fd) {
  return readWithin(fd, std::chrono::milliseconds(0), std::numeric_limits<std::size_t>::max());
}

TEST(LinuxConsole, EachWriteReachesATerminalAtOnce) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  char name[64];
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  ASSERT_EQ(::ptsname_r(master, name, sizeof name), 0);
  const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  termios mode;
  ASSERT_EQ(::tcgetattr(slave, &mode), 0);
  ::cfmakeraw(&mode);  // the bytes as written, no CR put before an LF
  ASSERT_EQ(::tcsetattr(slave, TCSANOW, &mode), 0);

  std::vector<std::string> seen;
  {
    const Redirected output(STDOUT_FILENO, slave);
    auto dos = makeLinuxSystemServices();
    // The terminal passes bytes on from a queue of its own: it is given a
    // moment, but nothing else happens meanwhile.
    const auto moment = std::chrono::milliseconds(2000);
    dos->consoleWrite(bytesOf("\xfe Verifying FILES.DIR ..."));
    seen.push_back(readWithin(master, moment, 25));
    dos->consoleOut('\b');
    seen.push_back(readWithin(master, moment, 1));
    dos->consoleWrite(bytesOf(" Done. \r\n"));
    seen.push_back(readWithin(master, moment, 9));
  }
  ::close(slave);
  ::close(master);
  EXPECT_EQ(seen, (std::vector<std::string>{"\xfe Verifying FILES.DIR ...", "\b", " Done. \r\n"}));
}

// Standard output and error on one pipe, as `2>&1 | ...` joins them. The
// test's own output goes elsewhere again before anything is checked.
class PipedConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe2(fds_, O_CLOEXEC | O_NONBLOCK), 0);
    ASSERT_GE(::fcntl(fds_[1], F_SETPIPE_SZ, 1 << 20), 256 * 1024);
  }
  void TearDown() override {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  // Runs `act` with standard output and error on the pipe.
  void onThePipe(const std::function<void()>& act) {
    const Redirected output(STDOUT_FILENO, fds_[1]);
    const Redirected error(STDERR_FILENO, fds_[1]);
    act();
  }
  std::string readPipe() { return readNow(fds_[0]); }

 private:
  int fds_[2] = {-1, -1};
};

TEST_F(PipedConsole, WholeLinesGoOutAndTheRestWaits) {
  std::vector<std::string> seen;
  const std::string full(64 * 1024 - 2, '-');
  onThePipe([&] {
    auto dos = makeLinuxSystemServices();
    dos->consoleWrite(bytesOf("\xfe Creating a New FILES.DIR ...    "));
    dos->consoleWrite(bytesOf("\b\b\b / "));
    seen.push_back(readPipe());
    dos->consoleWrite(bytesOf("\b\b\b Done. \r"));  // a CR alone ends no line
    seen.push_back(readPipe());
    dos->consoleWrite(bytesOf("\n \r\n \r"));
    seen.push_back(readPipe());
    // 64 KB held go out without a line end.
    dos->consoleWrite(bytesOf(full));
    seen.push_back(readPipe());
    dos->consoleWrite(bytesOf("\r\n"));
    seen.push_back(readPipe());
  });
  EXPECT_EQ(seen,
            (std::vector<std::string>{
                "", "", "\xfe Creating a New FILES.DIR ...    \b\b\b / \b\b\b Done. \r\n \r\n",
                " \r" + full, "\r\n"}));
}

TEST_F(PipedConsole, WhatIsHeldGoesOutBeforeTheRunWaitsReportsOrEnds) {
  struct Case {
    const char* name;
    std::function<void(std::unique_ptr<DosSystemServices>&)> act;
    std::string after;  // on the pipe after the held bytes
  };
  const std::vector<Case> cases = {
      {"standard error", [](auto& dos) { dos->errorWrite(bytesOf("notice\n")); }, "notice\n"},
      {"pause", [](auto& dos) { dos->pauseBriefly(); }, ""},
      {"keys typed ahead", [](auto& dos) { dos->discardTypeAhead(); }, ""},
      {"end of the run", [](auto& dos) { dos->consoleFlush(); }, ""},
      {"end of the services", [](auto& dos) { dos.reset(); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string before, after;
    onThePipe([&] {
      auto dos = makeLinuxSystemServices();
      dos->consoleWrite(bytesOf("\r\nDisk full in line 9999"));
      before = readPipe();
      c.act(dos);
      after = readPipe();
    });
    EXPECT_EQ(before, "\r\n");
    EXPECT_EQ(after, "Disk full in line 9999" + c.after);
  }
}

// The standard streams are written and looked at through the host's call
// table, as files are, so a test that fails the table's calls reaches them.
TEST_F(PipedConsole, StandardErrorGoesThroughTheHostCalls) {
  std::vector<RecordedCall> calls;
  std::string got;
  onThePipe([&] {
    HostCallRecorder recorder;
    recorder.failWhen([](const RecordedCall& call) {
      return call.name == "write" && call.fd == STDERR_FILENO ? EIO : 0;
    });
    auto dos = makeLinuxSystemServices();
    dos->errorWrite(bytesOf("dropped\n"));
    calls = recorder.calls();
    got = readPipe();
  });
  EXPECT_EQ(got, "");
  EXPECT_TRUE(std::ranges::any_of(calls, [](const RecordedCall& call) {
    return call.name == "write" && call.fd == STDERR_FILENO;
  }));
}

// A standard descriptor the program was started without is opened on
// /dev/null through the host's calls; in a child, which may close its own.
TEST(LinuxStart, AClosedStandardInputIsOpenedOnNullThroughTheHostCalls) {
  EXPECT_EXIT(
      {
        ::close(STDIN_FILENO);
        HostCallRecorder recorder;
        const bool opened = openClosedStandardDescriptors();
        const auto calls = recorder.calls();
        const bool throughTable = std::ranges::any_of(calls, [](const RecordedCall& call) {
          return call.name == "openat" && call.paths == std::vector<std::string>{"/dev/null"};
        });
        std::_Exit(opened && throughTable && ::fcntl(STDIN_FILENO, F_GETFD) != -1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace queldar::platform
