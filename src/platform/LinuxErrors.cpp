/*
 * Turns Linux error numbers into DOS failures through one table, with functions in front of it
 * that adjust the answer to the kind of call that failed. The yes-or-no functions pick out errors
 * that a caller can handle apart from an ordinary failure. The error number is always passed in,
 * so callers must take it from errno before another call overwrites it.
 */
#include "platform/LinuxErrors.h"

#include <array>
#include <cerrno>

#include "platform/HostErrorTable.h"

namespace queldar::platform {

namespace {

using namespace hostErrors;

// ENOENT is FileNotFound here; whether it was the file or its directory that
// was missing is decided by looking at the parent (entryFailureOfErrno).
constexpr std::array kMappings = {
    ErrnoMapping{ENOENT, plain(FileNotFound)},
    ErrnoMapping{ENOTDIR, plain(PathNotFound)},
    ErrnoMapping{ENAMETOOLONG, plain(PathNotFound)},
    ErrnoMapping{EMFILE, plain(TooManyOpenFiles)},
    ErrnoMapping{ENFILE, plain(TooManyOpenFiles)},
    ErrnoMapping{EACCES, plain(AccessDenied)},
    ErrnoMapping{EPERM, plain(AccessDenied)},
    ErrnoMapping{EROFS, plain(AccessDenied)},
    ErrnoMapping{EISDIR, plain(AccessDenied)},
    ErrnoMapping{ELOOP, plain(AccessDenied)},
    ErrnoMapping{ETXTBSY, plain(AccessDenied)},
    ErrnoMapping{EBUSY, plain(AccessDenied)},
    ErrnoMapping{ENXIO, plain(AccessDenied)},
    ErrnoMapping{ENOTEMPTY, plain(AccessDenied)},
    ErrnoMapping{EBADF, plain(InvalidHandle)},
    ErrnoMapping{ENOMEM, plain(InsufficientMemory)},
    ErrnoMapping{EINVAL, plain(InvalidFunction)},
    ErrnoMapping{EXDEV, plain(NotSameDevice)},
    ErrnoMapping{EEXIST, plain(FileExists)},
    ErrnoMapping{EAGAIN, refused(SharingViolation)},
    ErrnoMapping{EDEADLK, refused(LockViolation)},
    // A full disk or quota where a directory entry is to be made.
    ErrnoMapping{ENOSPC, refused(CannotMakeEntry)},
    ErrnoMapping{EDQUOT, refused(CannotMakeEntry)},
    ErrnoMapping{EFBIG, refused(CannotMakeEntry)},
    ErrnoMapping{EIO, device(GeneralFailure)},
    ErrnoMapping{ENOMEDIUM, device(DriveNotReady)},
    ErrnoMapping{ETIMEDOUT, device(DriveNotReady)},
    ErrnoMapping{EMEDIUMTYPE, device(UnknownMedium)},
};

}  // namespace

std::span<const ErrnoMapping> errnoMappings() { return kMappings; }

// A number missing from the table becomes AccessDenied.
DosFailure dosFailureOfErrno(int hostError) { return failureInTable(kMappings, hostError); }

DosFailure entryFailureOfErrno(int hostError, bool directoryThere) {
  if (hostError == ENOENT && !directoryThere) return plain(PathNotFound);
  return dosFailureOfErrno(hostError);
}

DosFailure ioFailureOfErrno(int hostError, bool writing) {
  // Reading or writing a descriptor not opened for that access gives EBADF, which the table alone
  // would report as InvalidHandle.
  if (hostError == EBADF) return plain(AccessDenied);
  DosFailure failure = dosFailureOfErrno(hostError);
  // Only the extended error is narrowed; the code stays FailOnCritical, so critical() still holds.
  if (hostError == EIO) failure.extended = writing ? WriteFault : ReadFault;
  return failure;
}

bool writeTakesShort(int hostError) {
  // The same three errors that the table maps to CannotMakeEntry; during a write, a full disk
  // shows as a short count instead.
  return hostError == ENOSPC || hostError == EDQUOT || hostError == EFBIG;
}

// EIO is left out, so data that failed to reach the disk still counts as an error.
bool syncUnsupported(int hostError) { return hostError == EINVAL || hostError == EROFS; }

bool attributeRefused(int hostError) {
  return hostError == ENOTSUP || hostError == EOPNOTSUPP || hostError == EPERM ||
         hostError == EACCES || hostError == EINVAL || hostError == E2BIG || hostError == ERANGE;
}

std::optional<DosFailure> lockFailureOfErrno(int hostError) {
  // POSIX lets a lock held elsewhere answer either.
  if (hostError == EAGAIN || hostError == EACCES) return refused(SharingViolation);
  // No value means that locking is unavailable here, as opposed to a lock held elsewhere. EACCES
  // had to be caught earlier, since the table would lose the sharing violation.
  if (hostError == EINVAL || hostError == ENOLCK || hostError == EOPNOTSUPP || hostError == ENOSYS)
    return std::nullopt;
  return dosFailureOfErrno(hostError);
}

bool exclusiveRenameUnsupported(int hostError) {
  // EEXIST is not among these: a target that already exists is a real refusal.
  return hostError == EINVAL || hostError == ENOSYS || hostError == EOPNOTSUPP;
}

}  // namespace queldar::platform
