// The host's errno values as the DOS errors the channel layer expects, and
// the failure codes that refused reads and writes end up as.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "channels/DosErrorMapping.h"
#include "platform/LinuxErrors.h"

namespace queldar::platform {
namespace {

using channels::ErrorCode;

struct ErrnoCase {
  int hostError;
  std::uint16_t code;
  std::uint16_t extended;
};

constexpr ErrnoCase kErrnoCases[] = {
    {ENOENT, FileNotFound, FileNotFound},
    {ENOTDIR, PathNotFound, PathNotFound},
    {ENAMETOOLONG, PathNotFound, PathNotFound},
    {EMFILE, TooManyOpenFiles, TooManyOpenFiles},
    {ENFILE, TooManyOpenFiles, TooManyOpenFiles},
    {EACCES, AccessDenied, AccessDenied},
    {EPERM, AccessDenied, AccessDenied},
    {EROFS, AccessDenied, AccessDenied},
    {EISDIR, AccessDenied, AccessDenied},
    {ELOOP, AccessDenied, AccessDenied},
    {ENXIO, AccessDenied, AccessDenied},
    {EXDEV, NotSameDevice, NotSameDevice},
    {EEXIST, FileExists, FileExists},
    {EAGAIN, AccessDenied, SharingViolation},
    {EDEADLK, AccessDenied, LockViolation},
    {ENOSPC, AccessDenied, CannotMakeEntry},
    {EDQUOT, AccessDenied, CannotMakeEntry},
    {EFBIG, AccessDenied, CannotMakeEntry},
    {ENOMEM, InsufficientMemory, InsufficientMemory},
    {EIO, FailOnCritical, GeneralFailure},
    {ENOMEDIUM, FailOnCritical, DriveNotReady},
    {EMEDIUMTYPE, FailOnCritical, UnknownMedium},
    // Not listed: a plain refusal.
    {EHWPOISON, AccessDenied, AccessDenied},
    {ESTALE, AccessDenied, AccessDenied},
};

TEST(ErrnoMapping, EachHostErrorReadsAsItsDosError) {
  for (const ErrnoCase& c : kErrnoCases) {
    SCOPED_TRACE(std::strerror(c.hostError));
    const DosFailure failure = dosFailureOfErrno(c.hostError);
    EXPECT_EQ(failure.code, c.code);
    EXPECT_EQ(failure.extended, c.extended);
    EXPECT_FALSE(failure.characterDevice);
  }
}

TEST(ErrnoMapping, EveryListedHostErrorIsListedOnce) {
  std::set<int> seen;
  for (const ErrnoMapping& mapping : errnoMappings()) {
    EXPECT_TRUE(seen.insert(mapping.hostError).second) << std::strerror(mapping.hostError);
  }
}

struct IoCase {
  int hostError;
  bool writing;
  ErrorCode expected;
};

// What a refused read, write or close becomes upstream: sharing conflicts
// 70, plain refusals 75, device errors by their class.
constexpr IoCase kIoCases[] = {
    {EAGAIN, false, ErrorCode::PermissionDenied},
    {EDEADLK, true, ErrorCode::PermissionDenied},
    {EACCES, true, ErrorCode::PathFileAccessError},
    {EBADF, false, ErrorCode::PathFileAccessError},
    {ENOSPC, true, ErrorCode::PathFileAccessError},  // at close: the flush found no room
    {EIO, true, ErrorCode::DeviceFault},
    {EIO, false, ErrorCode::DeviceIoError},
    {ENOMEDIUM, false, ErrorCode::DiskNotReady},
    {EMEDIUMTYPE, false, ErrorCode::DiskMediaError},
};

TEST(ErrnoMapping, RefusedReadsAndWritesReachTheirChannelCodes) {
  for (const IoCase& c : kIoCases) {
    SCOPED_TRACE(std::string(std::strerror(c.hostError)) + (c.writing ? ", writing" : ", reading"));
    EXPECT_EQ(channels::errorCodeOf(channels::DosCall::Transfer,
                                    ioFailureOfErrno(c.hostError, c.writing)),
              c.expected);
  }
}

}  // namespace
}  // namespace queldar::platform
