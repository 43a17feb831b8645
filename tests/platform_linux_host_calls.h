// The Linux host's system calls watched and failed on real files: while a
// HostCallRecorder lives, every call of the host goes through it, is recorded
// with its descriptor and paths, and fails when the test's rule says so.
#pragma once

#include <cerrno>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/LinuxHostCalls.h"

namespace queldar::platform {

struct RecordedCall {
  std::string name;
  int fd = -1;                     // the first descriptor or folder argument
  std::vector<int> numbers;        // every int argument, descriptors and flags, in order
  std::vector<std::string> paths;  // every path argument, in order
  std::string attribute;           // the name an extended attribute call names
  long long result = 0;
};

class HostCallRecorder {
 public:
  // The errno a call is to fail with, or 0 to make it.
  using Fault = std::function<int(const RecordedCall&)>;

  HostCallRecorder() : installed_(table()) { active_ = this; }
  HostCallRecorder(const HostCallRecorder&) = delete;
  HostCallRecorder& operator=(const HostCallRecorder&) = delete;
  ~HostCallRecorder() { active_ = nullptr; }

  void failWhen(Fault fault) {
    std::lock_guard lock(mutex_);
    fault_ = std::move(fault);
  }
  std::vector<RecordedCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

 private:
  template <class R, class... A>
  static R make(const char* name, R (*LinuxHostCalls::*entry)(A...), A... args) {
    RecordedCall call;
    call.name = name;
    auto note = [&](auto argument) {
      using T = decltype(argument);
      if constexpr (std::is_same_v<T, const char*>) {
        if (!argument) return;
        if (std::string_view(name).ends_with("xattr"))
          call.attribute = argument;
        else
          call.paths.emplace_back(argument);
      } else if constexpr (std::is_same_v<T, int>) {
        if (call.numbers.empty()) call.fd = argument;
        call.numbers.push_back(argument);
      }
    };
    (note(args), ...);
    HostCallRecorder* self = active_;
    int error = 0;
    if (self) {
      std::lock_guard lock(self->mutex_);
      if (self->fault_) error = self->fault_(call);
    }
    R result;
    if (error != 0) {
      if constexpr (std::is_pointer_v<R>)
        result = nullptr;
      else
        result = static_cast<R>(-1);
    } else {
      result = (realHostCalls().*entry)(args...);
    }
    const int saved = error != 0 ? error : errno;
    if (self) {
      if constexpr (std::is_pointer_v<R>)
        call.result = result ? 0 : -1;
      else
        call.result = static_cast<long long>(result);
      std::lock_guard lock(self->mutex_);
      self->calls_.push_back(std::move(call));
    }
    errno = saved;
    return result;
  }

  static const LinuxHostCalls& table() {
#define QUELDAR_RECORDED(entry) \
  .entry = [](auto... args) { return make(#entry, &LinuxHostCalls::entry, args...); }
    static const LinuxHostCalls recorded = {
        QUELDAR_RECORDED(openat),     QUELDAR_RECORDED(close),        QUELDAR_RECORDED(read),
        QUELDAR_RECORDED(write),      QUELDAR_RECORDED(lseek),        QUELDAR_RECORDED(fstat),
        QUELDAR_RECORDED(fstatat),    QUELDAR_RECORDED(ftruncate),    QUELDAR_RECORDED(fallocate),
        QUELDAR_RECORDED(fsync),      QUELDAR_RECORDED(fdatasync),    QUELDAR_RECORDED(fcntl),
        QUELDAR_RECORDED(fcntlLock),  QUELDAR_RECORDED(dup2),         QUELDAR_RECORDED(getdents64),
        QUELDAR_RECORDED(readlinkat), QUELDAR_RECORDED(faccessat),    QUELDAR_RECORDED(unlinkat),
        QUELDAR_RECORDED(renameat),   QUELDAR_RECORDED(renameat2),    QUELDAR_RECORDED(fchown),
        QUELDAR_RECORDED(fchmod),     QUELDAR_RECORDED(flistxattr),   QUELDAR_RECORDED(fgetxattr),
        QUELDAR_RECORDED(fsetxattr),  QUELDAR_RECORDED(fremovexattr), QUELDAR_RECORDED(getcwd),
    };
#undef QUELDAR_RECORDED
    return recorded;
  }

  static inline HostCallRecorder* active_ = nullptr;
  ScopedHostCalls installed_;
  mutable std::mutex mutex_;
  Fault fault_;
  std::vector<RecordedCall> calls_;
};

// The names of the calls, in order.
inline std::vector<std::string> namesOf(const std::vector<RecordedCall>& calls) {
  std::vector<std::string> names;
  for (const RecordedCall& call : calls) names.push_back(call.name);
  return names;
}

}  // namespace queldar::platform
