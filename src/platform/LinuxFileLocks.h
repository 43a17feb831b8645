// DOS sharing modes between processes, as open file description locks on
// whole files: the compatibility mode holds a file exclusively for output
// and shared for input; deny none takes no lock.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <utility>

#include "platform/DosServices.h"

namespace queldar::platform {

enum class LockKind { None, Shared, Exclusive };

// The lock that an open with this mode byte takes; InvalidFunction for a
// sharing mode DOS does not have.
DosResult<LockKind> lockKindOf(std::uint8_t modeByte);

class FileLocks {
 public:
  using Key = std::pair<dev_t, ino_t>;

  FileLocks() = default;
  FileLocks(const FileLocks&) = delete;
  FileLocks& operator=(const FileLocks&) = delete;
  ~FileLocks();

  // Locks the file `key` names, open on `fd`, for this process. A conflict
  // with another process is a sharing violation. A file this process
  // already holds needs no second lock, which would only conflict with the
  // first.
  DosResult<Key> acquire(int fd, Key key, LockKind kind);
  // What acquire would answer, asked without taking or changing any lock:
  // the conflict it would meet, or none.
  std::optional<DosFailure> conflict(int fd, Key key, LockKind kind) const;
  // One user of the file fewer. A shared lock goes with its last user; an
  // exclusive one stays until the process ends, so that no other run can
  // take a file this run wrote while this run may still rename it.
  void release(const Key& key);
  // Holds the file open on `fd` shared for as long as that open file stays
  // open, outside the locks of the handles: a run that would take it for
  // writing meets the conflict before it opens it. False where no lock is
  // had.
  static bool holdShared(int fd);
  // A file this process wrote has its final name and is written no more:
  // the descriptor that kept its exclusive lock goes, once no handle is open,
  // so that no run takes this process for a writer of it.
  void letGo(const Key& key);
  // The descriptor that holds the exclusive lock of a file this process
  // wrote, which stays open after the file's handles are closed; none for
  // any other file.
  std::optional<int> heldDescriptor(const Key& key) const;

 private:
  struct Held {
    // What carries the lock: the first user's own descriptor while it alone
    // needs the lock, a duplicate once the lock must outlive it.
    int fd;
    bool duplicate;
    LockKind kind;
    int users;
  };
  // A lock this process holds already, asked for again: the conflict it
  // meets, or none.
  static std::optional<DosFailure> conflictWithHeld(const Held& held, LockKind kind);
  // The lock outlives the descriptor it was taken on; false when no
  // descriptor is to be had for it.
  bool holdBeyondHandle(Held& held);
  std::map<Key, Held> held_;
};

}  // namespace queldar::platform
