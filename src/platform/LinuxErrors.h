// How the host's errno values read as DOS errors: one table, so every
// service answers a refusal the same way, and beside it the few calls whose
// errno means something else, each as a rule of its own.
#pragma once

#include <optional>
#include <span>

#include "platform/DosServices.h"

namespace queldar::platform {

struct ErrnoMapping {
  int hostError;
  DosFailure failure;
};

// Every errno the services translate on purpose; anything else is a plain
// refusal (AccessDenied).
std::span<const ErrnoMapping> errnoMappings();

DosFailure dosFailureOfErrno(int hostError);

// A call that names a directory entry: POSIX answers ENOENT both for a
// missing file and for a missing directory on the way, so whether the entry's
// directory is there tells FileNotFound from PathNotFound.
DosFailure entryFailureOfErrno(int hostError, bool directoryThere);

// A refused read, write, cut, flush or close of an open handle. A device error
// names the direction it failed in. EBADF means the handle was not opened
// for that direction, which DOS answers with access denied; handles that
// are not open at all never reach the host.
DosFailure ioFailureOfErrno(int hostError, bool writing);

// A write refused for a full disk, a quota or the file-size limit: DOS
// answers these with a write that takes fewer bytes, not with an error.
bool writeTakesShort(int hostError);

// A sync that the file system cannot do (it keeps nothing to flush, or is
// read-only) is no failure.
bool syncUnsupported(int hostError);

// An extended attribute that the file system does not keep, or that the
// run's user may not set (a security label, a trusted attribute): the file
// goes on without it.
bool attributeRefused(int hostError);

// A refused whole-file lock: another holder is a sharing violation; none
// where the file system keeps no locks, so the file is used unlocked.
std::optional<DosFailure> lockFailureOfErrno(int hostError);

// A rename with flags (the exchange of two names) that this kernel or file
// system does not offer.
bool exclusiveRenameUnsupported(int hostError);

}  // namespace queldar::platform
