// Which files the Linux host lets a run read, write and replace: the rules
// its services refuse by, written once, so that a refusal and the telling of
// why it came are the same rule. Each answers the refusal with the rule
// behind it, or none when the file may be used so.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>

#include "platform/DosServices.h"
#include "platform/LinuxPaths.h"

namespace queldar::platform {

// The owner-write bit is the read-only attribute, for root as for anyone.
inline bool ownerMayWrite(const struct stat& status) { return (status.st_mode & S_IWUSR) != 0; }

// A file to be read, as its descriptor (or its followed name) shows it in
// the folder that holds it: a plain file, so that a directory named where a
// file is wanted is never read as empty, and a device or FIFO never holds up
// the run, reached through links that may be followed (unsafeTransition from
// the account they bound the walk to), and with one name only where another
// account may write the folder.
std::optional<HostRefusal> refusalToRead(const struct stat& status, std::optional<uid_t> linkOwner,
                                         const HostFolder& folder);

// A file to be read as the run's configuration, which decides what the run
// rewrites: besides the rules of reading, one that no account but root and
// the run's user can change, in a folder that no other account can change
// (none but its owner may write it and that owner is root or the run's user,
// or it is sticky and the file root's or the run's user's).
std::optional<HostRefusal> refusalToConfigure(const struct stat& status, const HostFolder& folder);

// A file this run holds to write or to move into another's place: a plain
// file of the run's user under this one name, so that a file another account
// planted or linked there is not cut, written or moved.
std::optional<HostRefusal> refusalToHold(const struct stat& status);

// An existing file to be opened for writing, as its own name shows it (no
// link followed): no link there, one to be held, and not read-only.
std::optional<HostRefusal> refusalToWrite(const struct stat& status);

// A file to be deleted or replaced, as reading finds it: no folder, and not
// read-only.
std::optional<HostRefusal> refusalToReplace(const struct stat& status);

// A folder in which a name is to be made or removed: one that accounts
// other than its owner may change only with the sticky bit (what is made or
// replaced there must stay this run's until it is in place), and the run's
// user must be let write and search it, as the kernel judges it (permission
// bits, access control list, a read-only mount).
std::optional<HostRefusal> refusalToChangeNamesIn(const HostFolder& folder);

// The first half of that: a folder others may change without the sticky bit.
std::optional<HostRefusal> refusalOfSharedFolder(const HostFolder& folder);

// The entry `entry` of the folder to be removed: where the folder has the
// sticky bit, only the entry's owner, the folder's or root may remove it.
std::optional<HostRefusal> refusalOfStickyFolder(const HostFolder& folder,
                                                 const struct stat& entry);

}  // namespace queldar::platform
