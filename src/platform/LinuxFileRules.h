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

// A file reached through links: when one was followed out of a folder of
// another account (`linkOwner`), only that account's own file or folder.
std::optional<HostRefusal> refusalToFollow(const struct stat& status,
                                           std::optional<uid_t> linkOwner);

// A file to be read, as its descriptor (or its followed name) shows it: a
// plain file, so that a directory named where a file is wanted is never read
// as empty, and a device or FIFO never holds up the run, reached through links
// that may be followed.
std::optional<HostRefusal> refusalToRead(const struct stat& status, std::optional<uid_t> linkOwner);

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

// A folder in which a name is to be made or removed: the run's user must be
// let write and search it, as the kernel judges it (permission bits, access
// control list, a read-only mount).
std::optional<HostRefusal> refusalToChangeNamesIn(const HostFolder& folder);

// The entry `entry` of the folder to be removed: where the folder has the
// sticky bit, only the entry's owner, the folder's or root may remove it.
std::optional<HostRefusal> refusalOfStickyFolder(const HostFolder& folder,
                                                 const struct stat& entry);

}  // namespace queldar::platform
