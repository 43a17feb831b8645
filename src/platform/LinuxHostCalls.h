// The system calls the Linux host makes on files, all through one table, so
// that a test can put its own in place of any of them: to fail a call on real
// files, or to watch which calls a service makes and in what order.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <utility>

namespace queldar::platform {

struct LinuxHostCalls {
  int (*openat)(int folder, const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* buffer, std::size_t count);
  ssize_t (*write)(int fd, const void* bytes, std::size_t count);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*fstat)(int fd, struct stat* status);
  int (*fstatat)(int folder, const char* path, struct stat* status, int flags);
  int (*ftruncate)(int fd, off_t length);
  int (*fallocate)(int fd, int mode, off_t offset, off_t length);
  int (*fsync)(int fd);
  int (*fdatasync)(int fd);
  // fcntl with a number (F_SETFL, F_DUPFD_CLOEXEC) or with a lock.
  int (*fcntl)(int fd, int command, int argument);
  int (*fcntlLock)(int fd, int command, struct flock* lock);
  int (*dup2)(int fd, int to);
  ssize_t (*getdents64)(int fd, void* buffer, std::size_t size);
  ssize_t (*readlinkat)(int folder, const char* path, char* buffer, std::size_t size);
  int (*faccessat)(int folder, const char* path, int mode, int flags);
  int (*unlinkat)(int folder, const char* path, int flags);
  int (*renameat)(int fromFolder, const char* from, int toFolder, const char* to);
  int (*renameat2)(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  int (*fchmod)(int fd, mode_t mode);
  ssize_t (*flistxattr)(int fd, char* names, std::size_t size);
  ssize_t (*fgetxattr)(int fd, const char* name, void* value, std::size_t size);
  int (*fsetxattr)(int fd, const char* name, const void* value, std::size_t size, int flags);
  int (*fremovexattr)(int fd, const char* name);
  char* (*getcwd)(char* buffer, std::size_t size);
};

// The calls of the host itself.
const LinuxHostCalls& realHostCalls();

namespace detail {
extern const LinuxHostCalls* currentHostCalls;
}

// The table every call of the Linux host goes through.
inline const LinuxHostCalls& hostCalls() { return *detail::currentHostCalls; }

// Puts another table in place for as long as it lives (tests only).
class ScopedHostCalls {
 public:
  explicit ScopedHostCalls(const LinuxHostCalls& calls)
      : previous_(std::exchange(detail::currentHostCalls, &calls)) {}
  ScopedHostCalls(const ScopedHostCalls&) = delete;
  ScopedHostCalls& operator=(const ScopedHostCalls&) = delete;
  ~ScopedHostCalls() { detail::currentHostCalls = previous_; }

 private:
  const LinuxHostCalls* previous_;
};

}  // namespace queldar::platform
