// Runs the built program as a child process: in a chosen working directory,
// standard input from /dev/null, standard output and standard error
// captured byte for byte.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace queldar::e2e {

enum class ConsoleReader {
  ReadsAll,
  GoesAwayAtOnce,         // the reading end is closed before the program writes
  GoesAwayAfterFirstLine  // as `queldar | head -1`
};

struct ChildOptions {
  std::filesystem::path workingDirectory;
  std::vector<std::string> arguments;
  std::optional<rlim_t> fileSizeLimit;
  std::optional<rlim_t> addressSpaceLimit;  // bytes, as `ulimit -v` sets it
  std::vector<int> closedDescriptors;       // closed before the program starts
  ConsoleReader reader = ConsoleReader::ReadsAll;

  static ChildOptions in(std::filesystem::path directory) {
    ChildOptions options;
    options.workingDirectory = std::move(directory);
    return options;
  }
};

struct ChildResult {
  int exitStatus = -1;  // -1 when the child did not exit on its own
  int signal = 0;       // the signal that ended it, if one did
  std::string output;
  std::string errors;  // standard error
};

class RunningChild {
 public:
  explicit RunningChild(const ChildOptions& options) : reader_(options.reader) {
    int fds[2], errorFds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    if (::pipe2(errorFds, O_CLOEXEC) != 0) return;
    std::vector<std::string> args{QUELDAR_BINARY};
    args.insert(args.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string directory = options.workingDirectory.string();

    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls from here to exec.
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
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    ::close(errorFds[1]);
    output_ = fds[0];
    errors_ = errorFds[0];
    if (reader_ == ConsoleReader::GoesAwayAtOnce) closeOutput();
  }

  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;
  ~RunningChild() {
    closeOutput();
    closeErrors();
    if (pid_ > 0 && !reaped_) ::waitpid(pid_, nullptr, 0);
  }

  bool started() const { return pid_ > 0; }

  ChildResult finish() {
    ChildResult result;
    char buffer[4096];
    while (output_ >= 0) {
      const ssize_t got = ::read(output_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      result.output.append(buffer, static_cast<std::size_t>(got));
      if (reader_ == ConsoleReader::GoesAwayAfterFirstLine &&
          result.output.find('\n') != std::string::npos) {
        result.output.resize(result.output.find('\n') + 1);
        break;
      }
    }
    closeOutput();
    while (errors_ >= 0) {
      const ssize_t got = ::read(errors_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      result.errors.append(buffer, static_cast<std::size_t>(got));
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    closeErrors();
    reaped_ = true;
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
  }

 private:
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
  int output_ = -1;
  int errors_ = -1;
  bool reaped_ = false;
};

inline ChildResult runQueldar(const ChildOptions& options) {
  RunningChild child(options);
  if (!child.started()) return {};
  return child.finish();
}

}  // namespace queldar::e2e
