// The host's errno values as the DOS errors the channel layer expects, and
// the failure codes that refused reads and writes end up as. The tables are
// the host documentation's, row for row.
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

// Every errno that the documentation lists, with the DOS error it reads as.
constexpr ErrnoCase kDocumentedErrnos[] = {
    {ENOENT, FileNotFound, FileNotFound},  // with the directory there
    {ENOTDIR, PathNotFound, PathNotFound},
    {ENAMETOOLONG, PathNotFound, PathNotFound},
    {EMFILE, TooManyOpenFiles, TooManyOpenFiles},
    {ENFILE, TooManyOpenFiles, TooManyOpenFiles},
    {EACCES, AccessDenied, AccessDenied},
    {EPERM, AccessDenied, AccessDenied},
    {EROFS, AccessDenied, AccessDenied},
    {EISDIR, AccessDenied, AccessDenied},
    {ELOOP, AccessDenied, AccessDenied},
    {ETXTBSY, AccessDenied, AccessDenied},
    {EBUSY, AccessDenied, AccessDenied},
    {ENXIO, AccessDenied, AccessDenied},
    {ENOTEMPTY, AccessDenied, AccessDenied},
    {EAGAIN, AccessDenied, SharingViolation},
    {EDEADLK, AccessDenied, LockViolation},
    {EEXIST, FileExists, FileExists},
    {EXDEV, NotSameDevice, NotSameDevice},
    {ENOSPC, AccessDenied, CannotMakeEntry},  // anywhere but a write
    {EDQUOT, AccessDenied, CannotMakeEntry},
    {EFBIG, AccessDenied, CannotMakeEntry},
    {EIO, FailOnCritical, GeneralFailure},  // anywhere but a read or write
    {ENOMEDIUM, FailOnCritical, DriveNotReady},
    {ETIMEDOUT, FailOnCritical, DriveNotReady},
    {EMEDIUMTYPE, FailOnCritical, UnknownMedium},
    {ENOMEM, InsufficientMemory, InsufficientMemory},
    {EINVAL, InvalidFunction, InvalidFunction},
    {EBADF, InvalidHandle, InvalidHandle},  // anywhere but a read or write
};

// Any other errno is a plain refusal.
constexpr int kUnlistedErrnos[] = {EHWPOISON, ESTALE, ENOLCK, EOPNOTSUPP, EINTR};

TEST(ErrnoMapping, EachDocumentedHostErrorReadsAsItsDosError) {
  for (const ErrnoCase& c : kDocumentedErrnos) {
    SCOPED_TRACE(std::strerror(c.hostError));
    const DosFailure failure = dosFailureOfErrno(c.hostError);
    EXPECT_EQ(failure.code, c.code);
    EXPECT_EQ(failure.extended, c.extended);
    EXPECT_FALSE(failure.characterDevice);
  }
  for (const int hostError : kUnlistedErrnos) {
    SCOPED_TRACE(std::strerror(hostError));
    EXPECT_EQ(dosFailureOfErrno(hostError), (DosFailure{AccessDenied, AccessDenied}));
  }
}

// A row added to the table without its line in the documentation fails
// here, as does a row listed twice.
TEST(ErrnoMapping, TheTableHoldsTheDocumentedRowsOnce) {
  std::set<int> documented;
  for (const ErrnoCase& c : kDocumentedErrnos) documented.insert(c.hostError);
  std::set<int> seen;
  for (const ErrnoMapping& mapping : errnoMappings()) {
    SCOPED_TRACE(std::strerror(mapping.hostError));
    EXPECT_TRUE(seen.insert(mapping.hostError).second);
    EXPECT_TRUE(documented.contains(mapping.hostError));
  }
  EXPECT_EQ(seen, documented);
}

TEST(ErrnoMapping, AMissingEntryIsAMissingPathWhenItsDirectoryIsGone) {
  EXPECT_EQ(entryFailureOfErrno(ENOENT, true), (DosFailure{FileNotFound, FileNotFound}));
  EXPECT_EQ(entryFailureOfErrno(ENOENT, false), (DosFailure{PathNotFound, PathNotFound}));
  // Other answers do not depend on the directory.
  EXPECT_EQ(entryFailureOfErrno(EACCES, false), (DosFailure{AccessDenied, AccessDenied}));
  EXPECT_EQ(entryFailureOfErrno(ENOTDIR, true), (DosFailure{PathNotFound, PathNotFound}));
}

TEST(ErrnoMapping, ReadsAndWritesNameTheirDirectionAndRefuseAWrongHandle) {
  EXPECT_EQ(ioFailureOfErrno(EIO, true), (DosFailure{FailOnCritical, WriteFault}));
  EXPECT_EQ(ioFailureOfErrno(EIO, false), (DosFailure{FailOnCritical, ReadFault}));
  EXPECT_EQ(ioFailureOfErrno(EBADF, false), (DosFailure{AccessDenied, AccessDenied}));
  EXPECT_EQ(ioFailureOfErrno(EBADF, true), (DosFailure{AccessDenied, AccessDenied}));
  // Everything else as the table says.
  for (const ErrnoCase& c : kDocumentedErrnos) {
    if (c.hostError == EIO || c.hostError == EBADF) continue;
    SCOPED_TRACE(std::strerror(c.hostError));
    EXPECT_EQ(ioFailureOfErrno(c.hostError, true), (DosFailure{c.code, c.extended}));
  }
}

struct RuleCase {
  int hostError;
  bool writeTakesShort;  // a write takes fewer bytes instead of failing
  bool syncUnsupported;  // a sync that the file system cannot do is no failure
  bool exclusiveRenameUnsupported;
};

constexpr RuleCase kRuleCases[] = {
    {ENOSPC, true, false, false},     {EDQUOT, true, false, false}, {EFBIG, true, false, false},
    {EINVAL, false, true, true},      {EROFS, false, true, false},  {ENOSYS, false, false, true},
    {EOPNOTSUPP, false, false, true}, {EIO, false, false, false},   {EACCES, false, false, false},
    {EEXIST, false, false, false},
};

TEST(ErrnoMapping, CallsWithTheirOwnReadingOfErrno) {
  for (const RuleCase& c : kRuleCases) {
    SCOPED_TRACE(std::strerror(c.hostError));
    EXPECT_EQ(writeTakesShort(c.hostError), c.writeTakesShort);
    EXPECT_EQ(syncUnsupported(c.hostError), c.syncUnsupported);
    EXPECT_EQ(exclusiveRenameUnsupported(c.hostError), c.exclusiveRenameUnsupported);
  }
}

TEST(ErrnoMapping, ALockHeldElsewhereIsASharingViolationAndNoLocksLeaveTheFileUnlocked) {
  const DosFailure sharing{AccessDenied, SharingViolation};
  EXPECT_EQ(lockFailureOfErrno(EAGAIN), sharing);
  EXPECT_EQ(lockFailureOfErrno(EACCES), sharing);
  for (const int hostError : {EINVAL, ENOLCK, EOPNOTSUPP, ENOSYS}) {
    SCOPED_TRACE(std::strerror(hostError));
    EXPECT_EQ(lockFailureOfErrno(hostError), std::nullopt);
  }
  EXPECT_EQ(lockFailureOfErrno(EBADF), (DosFailure{InvalidHandle, InvalidHandle}));
  EXPECT_EQ(lockFailureOfErrno(ENOMEM), (DosFailure{InsufficientMemory, InsufficientMemory}));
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
    {ENOMEM, false, ErrorCode::PathFileAccessError},
    {EINVAL, true, ErrorCode::PathFileAccessError},
    {EIO, true, ErrorCode::DeviceFault},
    {EIO, false, ErrorCode::DeviceIoError},
    {ENOMEDIUM, false, ErrorCode::DiskNotReady},
    {ETIMEDOUT, true, ErrorCode::DiskNotReady},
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
