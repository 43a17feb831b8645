/*
 * Fills the table of system calls with the C library's own functions and makes it the one in use
 * from the start.
 */
#include "platform/LinuxHostCalls.h"

#include <dirent.h>
#include <stdio.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace queldar::platform {

namespace {

// openat and fcntl are variadic, so lambdas give them the table's fixed signatures. An entry left
// out would be a null pointer.
const LinuxHostCalls kRealHostCalls = {
    .openat = [](int folder, const char* path, int flags,
                 mode_t mode) { return ::openat(folder, path, flags, mode); },
    .close = ::close,
    .read = ::read,
    .write = ::write,
    .lseek = ::lseek,
    .fstat = ::fstat,
    .fstatat = ::fstatat,
    .ftruncate = ::ftruncate,
    .fallocate = ::fallocate,
    .fsync = ::fsync,
    .fdatasync = ::fdatasync,
    .fcntl = [](int fd, int command, int argument) { return ::fcntl(fd, command, argument); },
    .fcntlLock = [](int fd, int command, struct flock* lock) { return ::fcntl(fd, command, lock); },
    .dup2 = ::dup2,
    .getdents64 = ::getdents64,
    .readlinkat = ::readlinkat,
    .faccessat = ::faccessat,
    .unlinkat = ::unlinkat,
    .renameat = ::renameat,
    .renameat2 = ::renameat2,
    .fchown = ::fchown,
    .fchmod = ::fchmod,
    .flistxattr = ::flistxattr,
    .fgetxattr = ::fgetxattr,
    .fsetxattr = ::fsetxattr,
    .fremovexattr = ::fremovexattr,
    .getcwd = ::getcwd,
};

}  // namespace

// Answers the host's table even while a ScopedHostCalls has another in place.
const LinuxHostCalls& realHostCalls() { return kRealHostCalls; }

namespace detail {
// Read without a lock, also by background sync threads, so swap it only while none runs.
const LinuxHostCalls* currentHostCalls = &kRealHostCalls;
}

}  // namespace queldar::platform
