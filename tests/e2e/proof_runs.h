// Runs of the built program that must end on their own: each child gets a
// deadline and is killed when it passes it, several children can be held at a
// gate and let go at the same moment, and a child can run as another user.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace queldar::e2e {

struct TimedResult {
  int exitStatus = -1;  // -1 when the child did not exit on its own
  int signal = 0;
  bool timedOut = false;
  std::string output;
};

// Children wait at the gate between fork and exec until it opens.
class StartGate {
 public:
  StartGate() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  ~StartGate() {
    open();
    if (fds_[0] >= 0) ::close(fds_[0]);
  }
  StartGate(const StartGate&) = delete;
  StartGate& operator=(const StartGate&) = delete;

  void open() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }
  int waitFd() const { return fds_[0]; }
  int holdFd() const { return fds_[1]; }

 private:
  int fds_[2];
};

struct TimedOptions {
  std::filesystem::path workingDirectory;
  std::vector<std::string> arguments;
  std::string binary = QUELDAR_BINARY;
  std::optional<uid_t> user;  // run as this user (and group) when set
  StartGate* gate = nullptr;
};

class TimedChild {
 public:
  explicit TimedChild(const TimedOptions& options) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    std::vector<std::string> args{options.binary};
    args.insert(args.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string directory = options.workingDirectory.string();
    const int gateFd = options.gate ? options.gate->waitFd() : -1;
    const int holdFd = options.gate ? options.gate->holdFd() : -1;

    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls from here to exec.
      if (holdFd >= 0) ::close(holdFd);
      if (gateFd >= 0) {
        char byte;
        while (::read(gateFd, &byte, 1) < 0 && errno == EINTR) {
        }
      }
      const int input = ::open("/dev/null", O_RDONLY);
      if (input < 0 || ::dup2(input, STDIN_FILENO) < 0 || ::dup2(fds[1], STDOUT_FILENO) < 0 ||
          ::chdir(directory.c_str()) != 0)
        ::_exit(127);
      if (options.user && (::setgroups(0, nullptr) != 0 || ::setgid(*options.user) != 0 ||
                           ::setuid(*options.user) != 0))
        ::_exit(126);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    output_ = fds[0];
  }
  TimedChild(const TimedChild&) = delete;
  TimedChild& operator=(const TimedChild&) = delete;
  ~TimedChild() {
    if (output_ >= 0) ::close(output_);
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ > 0; }

  // Reads the child's output until it ends, or kills it at the deadline.
  TimedResult finish(std::chrono::steady_clock::time_point deadline) {
    TimedResult result;
    char buffer[4096];
    while (output_ >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        result.timedOut = true;
        ::kill(pid_, SIGKILL);
        break;
      }
      pollfd wait{output_, POLLIN, 0};
      const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) continue;
      const ssize_t got = ::read(output_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      result.output.append(buffer, static_cast<std::size_t>(got));
    }
    if (output_ >= 0) ::close(output_);
    output_ = -1;
    // The output closes when the program ends; one that closes it earlier
    // still has until the deadline to exit.
    int status = 0;
    for (;;) {
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) break;
      if (done < 0 && errno != EINTR) return result;
      if (std::chrono::steady_clock::now() >= deadline) {
        result.timedOut = true;
        ::kill(pid_, SIGKILL);
      }
      const timespec pause{0, 1'000'000};
      ::nanosleep(&pause, nullptr);
    }
    reaped_ = true;
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  bool reaped_ = false;
};

inline TimedResult runTimed(const TimedOptions& options, std::chrono::seconds limit) {
  TimedChild child(options);
  if (!child.started()) return {};
  return child.finish(std::chrono::steady_clock::now() + limit);
}

}  // namespace queldar::e2e
