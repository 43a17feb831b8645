/*
 * Maps a DOS mode byte to a whole-file lock and counts, per device and inode, how many handles in
 * this process share it. A first open takes the lock from the kernel, and later opens of the same
 * file are answered from the map alone. Each successful acquire with a kind other than None needs
 * one release. An exclusive entry outlives its last release, until letGo or the destructor.
 */
#include "platform/LinuxFileLocks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/DosSharing.h"
#include "platform/LinuxErrors.h"
#include "platform/LinuxHostCalls.h"

namespace queldar::platform {

namespace {

struct flock wholeFile(LockKind kind) {
  // The braces zero the whole struct, which matters for l_pid: the F_OFD_ commands refuse a
  // nonzero one.
  struct flock lock {};
  lock.l_type = kind == LockKind::Exclusive ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // the whole file, however long it grows
  return lock;
}

bool setLock(int fd, LockKind kind, int& hostError) {
  struct flock lock = wholeFile(kind);
  // F_OFD_SETLK does not wait, so a lock held elsewhere fails at once.
  if (hostCalls().fcntlLock(fd, F_OFD_SETLK, &lock) == 0) return true;
  hostError = errno;
  return false;
}

}  // namespace

DosResult<LockKind> lockKindOf(std::uint8_t modeByte) {
  auto sharing = sharingOf(modeByte);
  if (!sharing) return std::unexpected(sharing.error());
  const bool writes = writesWith(modeByte);
  switch (*sharing) {
    case Sharing::Compatibility:
    case Sharing::DenyReadWrite:
    case Sharing::DenyRead: return writes ? LockKind::Exclusive : LockKind::Shared;
    case Sharing::DenyWrite:
      // A shared lock needs a descriptor open for reading, so a write-only open takes the
      // exclusive one; 0x20 with read-write access gives Shared.
      return (modeByte & 0x07) == WriteAccess ? LockKind::Exclusive : LockKind::Shared;
    case Sharing::DenyNone: return LockKind::None;
  }
  return LockKind::None;
}

FileLocks::~FileLocks() {
  for (auto& [key, held] : held_) {
    // Descriptors that are not duplicates belong to their handles and are closed there.
    if (held.duplicate) hostCalls().close(held.fd);
  }
}

bool FileLocks::holdBeyondHandle(Held& held) {
  if (held.duplicate) return true;
  // The duplicate refers to the same open file description, so the lock lasts until both
  // descriptors are closed. On failure errno is left for the caller.
  const int holder = hostCalls().fcntl(held.fd, F_DUPFD_CLOEXEC, 0);
  if (holder < 0) return false;
  held.fd = holder;
  held.duplicate = true;
  return true;
}

DosResult<FileLocks::Key> FileLocks::acquire(int fd, Key key, LockKind kind) {
  if (kind == LockKind::None) return key;

  auto found = held_.find(key);
  if (found != held_.end()) {
    Held& held = found->second;
    if (auto refused = conflictWithHeld(held, kind)) return std::unexpected(*refused);
    // Whichever handle is closed first, the lock stays for the other.
    if (!holdBeyondHandle(held)) return std::unexpected(dosFailureOfErrno(errno));
    ++held.users;
    return key;
  }

  int hostError = 0;
  if (!setLock(fd, kind, hostError)) {
    // A file system that keeps no locks leaves its files unguarded rather
    // than unusable.
    if (auto failure = lockFailureOfErrno(hostError)) return std::unexpected(*failure);
  }
  // Recorded even when the file system keeps no locks, so opens within this process are still
  // checked against each other.
  Held held{fd, false, kind, 1};
  // release keeps an exclusive entry at zero users, when the handle's own descriptor may already
  // be closed.
  if (kind == LockKind::Exclusive && !holdBeyondHandle(held))
    return std::unexpected(dosFailureOfErrno(errno));
  held_.emplace(key, held);
  return key;
}

std::optional<DosFailure> FileLocks::conflictWithHeld(const Held& held, LockKind kind) {
  // Writing a file that this process is reading through another handle
  // would need the shared lock to become exclusive, which cannot be done
  // without letting go of it first.
  if (kind == LockKind::Exclusive && held.kind == LockKind::Shared)
    return DosFailure{AccessDenied, SharingViolation};
  return std::nullopt;
}

std::optional<DosFailure> FileLocks::conflict(int fd, Key key, LockKind kind) const {
  if (kind == LockKind::None) return std::nullopt;
  // Asking the kernel through another open of the file would report this process's own lock as a
  // conflict.
  if (auto found = held_.find(key); found != held_.end())
    return conflictWithHeld(found->second, kind);
  struct flock lock = wholeFile(kind);
  if (hostCalls().fcntlLock(fd, F_OFD_GETLK, &lock) != 0) return lockFailureOfErrno(errno);
  // F_OFD_GETLK overwrites the struct with a lock in the way, or sets only l_type to F_UNLCK.
  if (lock.l_type == F_UNLCK) return std::nullopt;
  return DosFailure{AccessDenied, SharingViolation};
}

std::optional<int> FileLocks::heldDescriptor(const Key& key) const {
  auto found = held_.find(key);
  if (found == held_.end() || found->second.kind != LockKind::Exclusive) return std::nullopt;
  // Still owned by the map: letGo closes it.
  return found->second.fd;
}

bool FileLocks::holdShared(int fd) {
  int hostError = 0;
  return setLock(fd, LockKind::Shared, hostError);
}

void FileLocks::letGo(const Key& key) {
  auto found = held_.find(key);
  if (found == held_.end() || found->second.users > 0) return;
  if (found->second.duplicate) hostCalls().close(found->second.fd);
  held_.erase(found);
}

void FileLocks::release(const Key& key) {
  auto found = held_.find(key);
  if (found == held_.end()) return;
  Held& held = found->second;
  // With two shared users, the first release leaves one and returns; the second goes on to erase
  // the entry.
  if (--held.users > 0 || held.kind == LockKind::Exclusive) return;
  // A lock on the handle's own descriptor goes when the handle closes it.
  if (held.duplicate) hostCalls().close(held.fd);
  held_.erase(found);
}

}  // namespace queldar::platform
