// Runs the built program as a child process: in a chosen working directory,
// standard input from /dev/null, standard output (a pipe, a file or a
// terminal) and standard error captured byte for byte. A child can be given
// a deadline (it is killed when it passes it), held at a gate with others
// and let go at the same moment, and run as another user.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace queldar::e2e {

enum class ConsoleReader {
  ReadsAll,
  GoesAwayAtOnce,         // the reading end is closed before the program writes
  GoesAwayAfterFirstLine  // as `queldar | head -1`
};

// What the program's standard output is. The terminal is in raw mode, so it
// passes the bytes on unchanged (no CR added before an LF); it is not the
// program's controlling terminal.
enum class StandardOutput { Pipe, File, Terminal };

inline const char* nameOf(StandardOutput output) {
  switch (output) {
    case StandardOutput::Pipe: return "Pipe";
    case StandardOutput::File: return "File";
    case StandardOutput::Terminal: return "Terminal";
  }
  return "";
}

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

struct ChildOptions {
  std::filesystem::path workingDirectory;
  std::vector<std::string> arguments;
  std::string binary = QUELDAR_BINARY;
  std::optional<rlim_t> fileSizeLimit;
  std::optional<rlim_t> addressSpaceLimit;  // bytes, as `ulimit -v` sets it
  std::vector<int> closedDescriptors;       // closed before the program starts
  ConsoleReader reader = ConsoleReader::ReadsAll;
  StandardOutput output = StandardOutput::Pipe;
  std::optional<uid_t> user;  // run as this user (and group) when set
  StartGate* gate = nullptr;
  // "NAME=value" entries added to the program's environment.
  std::vector<std::string> environment;
  // JOURNAL_STREAM names the captured standard error, as systemd sets it
  // for a service whose standard error is the journal.
  bool standardErrorIsJournal = false;

  static ChildOptions in(std::filesystem::path directory) {
    ChildOptions options;
    options.workingDirectory = std::move(directory);
    return options;
  }
};

struct ChildResult {
  int exitStatus = -1;  // -1 when the child did not exit on its own
  int signal = 0;       // the signal that ended it, if one did
  bool timedOut = false;
  std::string output;
  std::string errors;  // standard error
};

class RunningChild {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  explicit RunningChild(const ChildOptions& options) : reader_(options.reader) {
    int fds[2], errorFds[2];
    if (!openOutput(options.output, fds)) return;
    if (::pipe2(errorFds, O_CLOEXEC) != 0) return;
    std::vector<std::string> args{options.binary};
    args.insert(args.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = options.environment;
    if (options.standardErrorIsJournal) {
      struct stat status {};
      ::fstat(errorFds[1], &status);
      environment.push_back("JOURNAL_STREAM=" + std::to_string(status.st_dev) + ":" +
                            std::to_string(status.st_ino));
    }
    std::vector<char*> envp;
    // An inherited JOURNAL_STREAM names the test's own standard error.
    for (char** entry = environ; *entry != nullptr; ++entry)
      if (!std::string_view(*entry).starts_with("JOURNAL_STREAM=")) envp.push_back(*entry);
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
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
          ::dup2(errorFds[1], STDERR_FILENO) < 0 || ::chdir(directory.c_str()) != 0)
        ::_exit(127);
      for (const auto& [resource, value] : {std::pair{RLIMIT_FSIZE, options.fileSizeLimit},
                                            std::pair{RLIMIT_AS, options.addressSpaceLimit}}) {
        if (!value) continue;
        const rlimit limit{*value, *value};
        if (::setrlimit(resource, &limit) != 0) ::_exit(127);
      }
      for (const int fd : options.closedDescriptors) ::close(fd);
      if (options.user && (::setgroups(0, nullptr) != 0 || ::setgid(*options.user) != 0 ||
                           ::setuid(*options.user) != 0))
        ::_exit(126);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    ::close(errorFds[1]);
    if (options.output == StandardOutput::File) {
      file_ = fds[0];
    } else {
      output_ = fds[0];
    }
    errors_ = errorFds[0];
    if (reader_ == ConsoleReader::GoesAwayAtOnce) closeOutput();
  }

  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;
  ~RunningChild() {
    closeOutput();
    closeErrors();
    if (file_ >= 0) ::close(file_);
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ > 0; }

  // Reads the child's output until it ends, then waits for its exit; with a
  // deadline, the child is killed once it passes it.
  ChildResult finish(std::optional<Deadline> deadline = std::nullopt) {
    ChildResult result;
    char buffer[4096];
    while (output_ >= 0) {
      if (deadline && pastDeadline(*deadline, result)) break;
      pollfd wait{output_, POLLIN, 0};
      const int ready = ::poll(&wait, 1, deadline ? millisecondsUntil(*deadline) : -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) continue;
      const ssize_t got = ::read(output_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      // A terminal whose program has gone answers EIO.
      if (got <= 0) break;
      result.output.append(buffer, static_cast<std::size_t>(got));
      if (reader_ == ConsoleReader::GoesAwayAfterFirstLine &&
          result.output.find('\n') != std::string::npos) {
        result.output.resize(result.output.find('\n') + 1);
        break;
      }
    }
    closeOutput();
    // The output closes when the program ends; one that closes it earlier
    // still has until the deadline to exit.
    int status = 0;
    for (;;) {
      const pid_t done = ::waitpid(pid_, &status, deadline ? WNOHANG : 0);
      if (done == pid_) break;
      if (done < 0 && errno != EINTR) return result;
      if (deadline) {
        pastDeadline(*deadline, result);
        const timespec pause{0, 1'000'000};
        ::nanosleep(&pause, nullptr);
      }
    }
    // Standard error is read once the program has ended: it holds a line
    // at most.
    while (errors_ >= 0) {
      const ssize_t got = ::read(errors_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      result.errors.append(buffer, static_cast<std::size_t>(got));
    }
    closeErrors();
    for (off_t at = 0; file_ >= 0;) {
      const ssize_t got = ::pread(file_, buffer, sizeof buffer, at);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      result.output.append(buffer, static_cast<std::size_t>(got));
      at += got;
    }
    reaped_ = true;
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
  }

 private:
  // fds[0] is what the test reads, fds[1] what the child writes to.
  static bool openOutput(StandardOutput output, int fds[2]) {
    switch (output) {
      case StandardOutput::Pipe: return ::pipe2(fds, O_CLOEXEC) == 0;
      case StandardOutput::File:
        // A file of no name: nothing is left behind.
        fds[0] = ::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        fds[1] = fds[0] < 0 ? -1 : ::dup(fds[0]);
        return fds[1] >= 0 && ::fcntl(fds[1], F_SETFD, FD_CLOEXEC) == 0;
      case StandardOutput::Terminal: {
        fds[0] = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[64];
        if (fds[0] < 0 || ::grantpt(fds[0]) != 0 || ::unlockpt(fds[0]) != 0 ||
            ::ptsname_r(fds[0], name, sizeof name) != 0)
          return false;
        fds[1] = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios mode;
        if (fds[1] < 0 || ::tcgetattr(fds[1], &mode) != 0) return false;
        ::cfmakeraw(&mode);
        return ::tcsetattr(fds[1], TCSANOW, &mode) == 0;
      }
    }
    return false;
  }
  static int millisecondsUntil(Deadline deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
  }
  // Kills the child once the deadline has passed.
  bool pastDeadline(Deadline deadline, ChildResult& result) {
    if (std::chrono::steady_clock::now() < deadline) return false;
    result.timedOut = true;
    ::kill(pid_, SIGKILL);
    return true;
  }
  void closeOutput() {
    if (output_ >= 0) ::close(output_);
    output_ = -1;
  }
  void closeErrors() {
    if (errors_ >= 0) ::close(errors_);
    errors_ = -1;
  }

  ConsoleReader reader_;
  pid_t pid_ = -1;
  int output_ = -1;  // a pipe or terminal, read while the child runs
  int file_ = -1;    // a file, read once it has ended
  int errors_ = -1;
  bool reaped_ = false;
};

inline ChildResult runQueldar(const ChildOptions& options) {
  RunningChild child(options);
  if (!child.started()) return {};
  return child.finish();
}

inline constexpr const char* kStrace = "/usr/bin/strace";

// The program run under strace, which writes the calls that `filter` names
// (strace's -e trace=) to the file `trace`.
inline ChildOptions tracedBy(const std::filesystem::path& workingDirectory,
                             const std::string& trace, const std::string& filter,
                             const std::vector<std::string>& arguments = {}) {
  ChildOptions options = ChildOptions::in(workingDirectory);
  options.binary = kStrace;
  options.arguments = {"-f", "-o", trace, "-e", "trace=" + filter, QUELDAR_BINARY};
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  // A sanitized build looks for leaks by stopping its threads with ptrace,
  // which a traced program cannot do.
  options.environment = {"ASAN_OPTIONS=detect_leaks=0"};
  return options;
}

// strace may not trace where ptrace is forbidden.
inline bool traceRefused(const ChildResult& result) {
  return result.exitStatus != 0 && result.errors.find("ptrace") != std::string::npos;
}

// A run that must end on its own within the limit.
inline ChildResult runQueldar(const ChildOptions& options, std::chrono::seconds limit) {
  RunningChild child(options);
  if (!child.started()) return {};
  return child.finish(std::chrono::steady_clock::now() + limit);
}

}  // namespace queldar::e2e
