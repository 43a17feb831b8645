#include "platform/LinuxFileServices.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "platform/DosSearch.h"
#include "platform/HostNames.h"
#include "platform/LinuxDescriptor.h"
#include "platform/LinuxErrors.h"
#include "platform/LinuxFileLocks.h"
#include "platform/LinuxFileRights.h"
#include "platform/LinuxFileRules.h"
#include "platform/LinuxHostCalls.h"
#include "platform/LinuxHostFile.h"
#include "platform/LinuxPaths.h"
#include "platform/LinuxShellWords.h"
#include "platform/LinuxWriterWatch.h"

namespace queldar::platform {

namespace {

constexpr std::uint8_t kDriveC = 2;
constexpr FileHandle kFirstFileHandle = 5;  // 0 to 4 are the standard handles

std::unexpected<DosFailure> failureOf(DosFailure failure) { return std::unexpected(failure); }
std::unexpected<DosFailure> errnoFailure() { return std::unexpected(dosFailureOfErrno(errno)); }

std::unexpected<DosFailure> failureOf(const HostRefusal& refusal) {
  return std::unexpected(refusal.told());
}
// A host time as DOS keeps it, in local time; none before 1980 or after
// 2107, which DOS cannot tell.
DosStamp dosStampOf(time_t seconds) {
  struct tm local;
  if (!::localtime_r(&seconds, &local) || local.tm_year < 80 || local.tm_year > 207) return {};
  return DosStamp{
      static_cast<std::uint16_t>((local.tm_year - 80) << 9 | (local.tm_mon + 1) << 5 |
                                 local.tm_mday),
      static_cast<std::uint16_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2)};
}

std::unexpected<HostRefusal> refused(DosFailure failure) {
  return std::unexpected(HostRefusal{failure, std::nullopt});
}

// Whether the name still reaches the file open as `byHandle`, and it alone;
// `byName` is what the name reaches now. Read once its lock is held: the run
// that held the lock before may have given the file another name (the
// directory file's) before it let go. The name reaching the same file tells
// that file's link count as it is now, which the rule for a file the run
// holds judges again.
bool stillNamed(const HostPath& path, const struct stat& byHandle, struct stat& byName) {
  return hostCalls().fstatat(path.folderFd(), path.name().c_str(), &byName, AT_SYMLINK_NOFOLLOW) ==
             0 &&
         byName.st_dev == byHandle.st_dev && byName.st_ino == byHandle.st_ino &&
         !refusalToHold(byName);
}

// Whether the name that was just renamed over holds the file this run wrote
// (`mine`, as its descriptor shows it now), or the next file of a later run
// that read it in turn and took its place: the directory file is read by
// runs that take no lock, so one may finish between the rename and this look.
// That file is a plain one under this one name, with the rights this run's
// file had, and this run's file has no name left. Anything else there (a
// link or another file swapped in at the temporary name before the rename,
// or put over the new file at once) means this run's file never held the
// name, or lost it to another account.
bool heldOrTakenOver(const struct stat& now, const struct stat& mine) {
  if (now.st_dev == mine.st_dev && now.st_ino == mine.st_ino) return true;
  return S_ISREG(now.st_mode) && now.st_nlink == 1 && mine.st_nlink == 0 &&
         now.st_uid == mine.st_uid && now.st_gid == mine.st_gid &&
         (now.st_mode & 07777) == (mine.st_mode & 07777);
}

// Of the status flags a descriptor may change, the open asked only for
// O_NONBLOCK: setting none clears it alone.
int withoutNonBlocking(int fd) { return hostCalls().fcntl(fd, F_SETFL, 0); }

// A descriptor of a folder that can be synced, where the run may read the
// folder; invalid where it may not.
Descriptor syncableFolder(const HostFolder& folder) {
  return Descriptor(
      hostCalls().openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY, 0));
}

// Makes a folder's entries durable (a rename or a new file in it). A folder
// that cannot be synced still holds its names; the run can only go on.
void syncFolder(int fd) {
  if (fd >= 0) (void)hostCalls().fsync(fd);
}

class LinuxFileServices final : public DosFileServices {
 public:
  LinuxFileServices() {
    // A file-size limit is an answer, not the end of the run: a write past
    // it is a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
  }

  ~LinuxFileServices() override {
    for (auto& [handle, file] : files_) {
      (void)file.io.finish();
      hostCalls().close(file.io.fd());
    }
  }

  DosVersion version() override { return {6, 22}; }
  std::uint8_t currentDrive() override { return kDriveC; }
  bool driveExists(std::uint8_t drive) override { return drive == kDriveC; }

  DosResult<std::string> currentDirectory(std::uint8_t drive) override {
    if (drive != kDriveC) return dosFailure(InvalidDrive);
    return paths_.currentDirectory();
  }

  DosResult<FileHandle> open(const std::string& path, std::uint8_t modeByte) override;
  DosResult<FileHandle> create(const std::string& path, std::uint8_t attributes) override;
  DosResult<void> close(FileHandle handle) override;
  DosResult<std::size_t> read(FileHandle handle, std::span<std::uint8_t> buffer) override;
  DosResult<std::size_t> write(FileHandle handle, std::span<const std::uint8_t> bytes) override;
  DosResult<std::uint32_t> seek(FileHandle handle, std::int32_t offset, SeekOrigin origin) override;
  DosResult<std::uint64_t> length(FileHandle handle) override;
  ReplacementResult replace(const std::string& target, const std::string& replacement,
                            const std::optional<std::string>& backup) override;
  std::optional<HostRefusal> wouldRefuse(const std::string& path, FileUse use) override;
  std::optional<HostRefusal> wouldRefuseBackup(const std::string& target,
                                               const std::string& backup) override;
  std::optional<std::string> commandLine(HostCommand command, const std::string& path,
                                         const std::string& target) override;
  std::optional<std::string> hostPath(const std::string& path) override;
  DosResult<FoundFile> findFirst(const std::string& pattern, std::uint8_t attributes) override;
  DosResult<FoundFile> findNext() override;

 private:
  struct OpenFile {
    LinuxHostFile io;
    FileLocks::Key lock;
  };

  DosResult<FileHandle> adopt(int fd, const struct stat& status, bool writable, LockKind lock);
  OpenFile* fileOf(FileHandle handle) {
    auto found = files_.find(handle);
    return found == files_.end() ? nullptr : &found->second;
  }
  // A failure of the paths, with the link that they refused to follow.
  static HostRefusal pathRefusal(const DosFailure& failure) {
    return HostRefusal{failure, failure.reason};
  }
  // Where the existing file that a path reaches lies for an open, reading
  // or `writing`, and its status there, judged as the open judges it before
  // it opens it.
  struct Examined {
    FileAt at;
    struct stat status;
  };
  std::expected<Examined, HostRefusal> examine(const HostPath& path, bool writing);
  // What a delete of the file would refuse, answered before anything is
  // changed; the status of what its name reaches when nothing is refused.
  std::expected<struct stat, HostRefusal> refuseRemoval(const HostPath& path);
  // What a replacement of the file at `old` refuses of the backup name
  // `kept`: it must lie in the same folder, and a file there must be a plain
  // file of the old file's owner that may be replaced, and neither the old
  // file nor `moved` (the new one, where it is known) under another name.
  std::optional<HostRefusal> refuseBackup(const HostPath& old, const HostPath& kept,
                                          const struct stat* moved);
  // A file this run opened to read, or put in the place of one it read, as
  // a descriptor of its own (one that holds no lock), kept until the run
  // ends: its name must still reach it when the run replaces it.
  struct Kept {
    Descriptor fd;
    bool written;
  };
  static std::string keyOf(const HostPath& path) {
    return joinHostPath(path.directory, path.name());
  }
  // Keeps the file just opened at `at` to be read; false when its name no
  // longer reaches it.
  bool keepRead(const HostPath& path, const FileAt& at, const struct stat& opened);
  // The file's name, whose entry is `entry` and which reaches `status`, no
  // longer reaches the file this run read or wrote under it.
  std::optional<HostRefusal> refusalOfChange(const HostPath& path, const struct stat& entry,
                                             const struct stat& status) const;
  // The descriptor of a file this run is to move into another's place: the
  // one that holds its lock, or one opened now. It must be a plain file of
  // the run's user, under this one name.
  DosResult<int> movedFile(int folder, const std::string& name, bool& opened);
  // The lock conflict an open of the file at `name` for writing with `kind`
  // would meet, looked for through a descriptor that reads: an open for
  // writing itself would break the lease of a run that reads the file (the
  // old directory file stands under the temporary file's name for the
  // moment it is exchanged).
  std::optional<DosFailure> conflictBeforeWriting(int folder, const char* name, LockKind kind);
  // The writer that holds the file `status` tells open for writing now, as a
  // replacement of it would meet it.
  std::optional<refusal::Writer> writerOf(const HostPath& path, const struct stat& status);

  LinuxPaths paths_;
  FileLocks locks_;
  // The file last opened to be read while others may write it (the directory
  // file, by the copy), watched for a writer until it is replaced.
  std::optional<WriterWatch> watch_;
  std::map<FileHandle, OpenFile> files_;
  std::map<std::string, Kept> kept_;  // by host path of the name used
  SearchMatches found_;
};

bool LinuxFileServices::keepRead(const HostPath& path, const FileAt& at,
                                 const struct stat& opened) {
  Descriptor fd(hostCalls().openat(at.folder->fd(), at.name.c_str(),
                                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0));
  struct stat status;
  if (!fd || hostCalls().fstat(fd.get(), &status) != 0 || status.st_dev != opened.st_dev ||
      status.st_ino != opened.st_ino)
    return false;
  kept_.insert_or_assign(keyOf(path), Kept{std::move(fd), false});
  return true;
}

std::optional<HostRefusal> LinuxFileServices::refusalOfChange(const HostPath& path,
                                                              const struct stat& entry,
                                                              const struct stat& status) const {
  auto kept = kept_.find(keyOf(path));
  if (kept == kept_.end()) return std::nullopt;
  struct stat held;
  if (hostCalls().fstat(kept->second.fd.get(), &held) == 0 && held.st_dev == status.st_dev &&
      held.st_ino == status.st_ino)
    return std::nullopt;
  using Now = refusal::ChangedDuringRun::Now;
  return HostRefusal{
      {AccessDenied, AccessDenied},
      refusal::ChangedDuringRun{kept->second.written,
                                S_ISLNK(entry.st_mode) ? Now::Link : Now::OtherFile, entry.st_uid}};
}

DosResult<FileHandle> LinuxFileServices::adopt(int fd, const struct stat& status, bool writable,
                                               LockKind lock) {
  auto key = locks_.acquire(fd, FileLocks::Key{status.st_dev, status.st_ino}, lock);
  if (!key) {
    hostCalls().close(fd);
    // Another program, or another run, holds it.
    DosFailure held = key.error();
    for (const std::uint16_t told : {held.code, held.extended}) {
      if (told == SharingViolation || told == LockViolation) held.reason = refusal::HeldElsewhere{};
    }
    return std::unexpected(held);
  }
  FileHandle handle = kFirstFileHandle;
  while (files_.contains(handle)) {
    if (handle == std::numeric_limits<FileHandle>::max()) {
      locks_.release(*key);
      hostCalls().close(fd);
      return dosFailure(TooManyOpenFiles);
    }
    ++handle;
  }
  files_.emplace(handle, OpenFile{LinuxHostFile(fd, writable), *key});
  return handle;
}

std::expected<LinuxFileServices::Examined, HostRefusal> LinuxFileServices::examine(
    const HostPath& path, bool writing) {
  if (!path.hostName) return refused(DosFailure{FileNotFound, FileNotFound});
  // A file opened for writing is never reached through a symbolic link at
  // its own name, so a planted link cannot redirect what the run writes; one
  // opened for reading only through a link that may be followed.
  Examined examined{FileAt{path.folder, *path.hostName, std::nullopt}, {}};
  FileAt& at = examined.at;
  struct stat& status = examined.status;
  if (hostCalls().fstatat(at.folder->fd(), at.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
    return refused(LinuxPaths::failureIn(errno, *at.folder));
  if (!writing && S_ISLNK(status.st_mode)) {
    auto followed = paths_.followLinks(path);
    if (!followed) return std::unexpected(pathRefusal(followed.error()));
    at = std::move(*followed);
    if (hostCalls().fstatat(at.folder->fd(), at.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
      return refused(LinuxPaths::failureIn(errno, *at.folder));
  }
  if (writing) {
    if (auto refusal = refusalOfSharedFolder(*at.folder)) return std::unexpected(*refusal);
  }
  if (auto refusal =
          writing ? refusalToWrite(status) : refusalToRead(status, at.requiredOwner, *at.folder))
    return std::unexpected(*refusal);
  return examined;
}

DosResult<FileHandle> LinuxFileServices::open(const std::string& path, std::uint8_t modeByte) {
  int flags;
  switch (modeByte & 0x07) {
    case ReadAccess: flags = O_RDONLY; break;
    case WriteAccess: flags = O_WRONLY; break;
    case ReadWriteAccess: flags = O_RDWR; break;
    default: return dosFailure(InvalidFunction);
  }
  auto lock = lockKindOf(modeByte);
  if (!lock) return std::unexpected(lock.error());
  const bool writing = flags != O_RDONLY;

  auto resolved = paths_.resolve(path);
  if (!resolved) return std::unexpected(resolved.error());
  auto examined = examine(*resolved, writing);
  if (!examined) return failureOf(examined.error());
  const FileAt& at = examined->at;
  struct stat status = examined->status;

  if (writing) {
    if (auto conflict = conflictBeforeWriting(at.folder->fd(), at.name.c_str(), *lock))
      return failureOf(*conflict);
  }
  const int fd = hostCalls().openat(at.folder->fd(), at.name.c_str(),
                                    flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (fd < 0) return failureOf(LinuxPaths::failureIn(errno, *at.folder));
  // The name may have changed hands between the look and the open.
  if (hostCalls().fstat(fd, &status) != 0 ||
      (writing ? refusalToWrite(status) : refusalToRead(status, at.requiredOwner, *at.folder)) ||
      withoutNonBlocking(fd) != 0) {
    hostCalls().close(fd);
    return dosFailure(AccessDenied);
  }
  auto handle = adopt(fd, status, writing, *lock);
  struct stat byName;
  if (handle && writing && !stillNamed(*resolved, status, byName)) {
    (void)close(*handle);
    return dosFailure(AccessDenied);
  }
  if (handle && !writing && !keepRead(*resolved, at, status)) {
    (void)close(*handle);
    return dosFailure(AccessDenied);
  }
  if (handle && !writing && *lock == LockKind::None)
    watch_.emplace(kept_.at(keyOf(*resolved)).fd.get());
  return handle;
}

DosResult<FileHandle> LinuxFileServices::create(const std::string& path, std::uint8_t attributes) {
  auto resolved = paths_.resolve(path);
  if (!resolved) return std::unexpected(resolved.error());
  if (resolved->dosName.empty()) return dosFailure(AccessDenied);
  if (auto refusal = refusalOfSharedFolder(*resolved->folder)) return failureOf(*refusal);
  const int folder = resolved->folderFd();
  const std::string name = resolved->name();

  // Only the owner may read it: it may hold what only the owner could read,
  // and it takes the mode of the file it replaces when it replaces one.
  const mode_t mode = (attributes & ReadOnlyAttribute) ? 0400 : 0600;
  const int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  // A free name is taken at once; whatever already holds it is looked at
  // before it is opened. Not O_TRUNC: an existing file is emptied only once
  // this run holds it.
  struct stat status;
  int fd = hostCalls().openat(folder, name.c_str(), flags | O_EXCL, mode);
  if (fd < 0 && errno == EEXIST) {
    if (hostCalls().fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
      if (auto refusal = refusalToWrite(status)) return failureOf(*refusal);
    }
    if (auto conflict = conflictBeforeWriting(folder, name.c_str(), LockKind::Exclusive)) {
      paths_.changedIn(resolved->directory);
      return failureOf(*conflict);
    }
    fd = hostCalls().openat(folder, name.c_str(), flags, mode);
  }
  const int hostError = errno;
  // Whatever the answer, the folder may hold a new name now.
  paths_.changedIn(resolved->directory);
  if (fd < 0) {
    DosFailure failure = LinuxPaths::failureIn(hostError, *resolved->folder);
    // A folder the run may not make names in: by whose rule, told now.
    if (hostError == EACCES || hostError == EPERM || hostError == EROFS) {
      if (auto refusal = refusalToChangeNamesIn(*resolved->folder))
        failure.reason = refusal->reason;
    }
    return failureOf(failure);
  }
  if (hostCalls().fstat(fd, &status) != 0 || refusalToHold(status) || withoutNonBlocking(fd) != 0) {
    hostCalls().close(fd);
    return dosFailure(AccessDenied);
  }
  auto handle = adopt(fd, status, true, LockKind::Exclusive);
  if (!handle) return handle;
  struct stat held;
  if (!stillNamed(*resolved, status, held)) {
    (void)close(*handle);
    return dosFailure(AccessDenied);
  }
  // Emptying a file that held bytes is a change; a new empty file needs
  // neither the cut nor a sync when it is closed unwritten.
  if (held.st_size > 0) {
    if (hostCalls().ftruncate(fd, 0) != 0) {
      const DosFailure failure = dosFailureOfErrno(errno);
      (void)close(*handle);
      return failureOf(failure);
    }
    fileOf(*handle)->io.noteChanged();
  }
  return handle;
}

DosResult<void> LinuxFileServices::close(FileHandle handle) {
  OpenFile* file = fileOf(handle);
  if (!file) return dosFailure(InvalidHandle);
  std::optional<DosFailure> failure = file->io.finish();
  if (hostCalls().close(file->io.fd()) != 0 && errno != EINTR && !failure)
    failure = ioFailureOfErrno(errno, file->io.writable());
  locks_.release(file->lock);
  files_.erase(handle);
  if (failure) return failureOf(*failure);
  return {};
}

DosResult<std::size_t> LinuxFileServices::read(FileHandle handle, std::span<std::uint8_t> buffer) {
  OpenFile* file = fileOf(handle);
  if (!file) return dosFailure(InvalidHandle);
  return file->io.read(buffer);
}

DosResult<std::size_t> LinuxFileServices::write(FileHandle handle,
                                                std::span<const std::uint8_t> bytes) {
  OpenFile* file = fileOf(handle);
  if (!file) return dosFailure(InvalidHandle);
  if (!file->io.writable()) return dosFailure(AccessDenied);
  return file->io.write(bytes);
}

DosResult<std::uint64_t> LinuxFileServices::length(FileHandle handle) {
  OpenFile* file = fileOf(handle);
  if (!file) return dosFailure(InvalidHandle);
  return file->io.length();
}

DosResult<std::uint32_t> LinuxFileServices::seek(FileHandle handle, std::int32_t offset,
                                                 SeekOrigin origin) {
  OpenFile* file = fileOf(handle);
  if (!file) return dosFailure(InvalidHandle);
  return file->io.seek(offset, origin);
}

std::expected<struct stat, HostRefusal> LinuxFileServices::refuseRemoval(const HostPath& path) {
  if (!path.hostName) return refused(DosFailure{FileNotFound, FileNotFound});
  const int folder = path.folderFd();
  // A link is judged by the file it names, as reading it would be, and
  // refused where reading would refuse it.
  struct stat entry, status;
  if (hostCalls().fstatat(folder, path.hostName->c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    const DosFailure failure = LinuxPaths::failureIn(errno, *path.folder);
    if (!kept_.contains(keyOf(path))) return refused(failure);
    using Now = refusal::ChangedDuringRun::Now;
    return std::unexpected(HostRefusal{
        failure, refusal::ChangedDuringRun{kept_.at(keyOf(path)).written, Now::Nothing, 0}});
  }
  status = entry;
  if (S_ISLNK(entry.st_mode)) {
    auto at = paths_.followLinks(path);
    if (!at) return std::unexpected(pathRefusal(at.error()));
    if (hostCalls().fstatat(at->folder->fd(), at->name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
      return refused(LinuxPaths::failureIn(errno, *at->folder));
    std::optional<uid_t> bound = at->requiredOwner;
    if (std::optional<RefusalReason> unsafe = unsafeTransition(bound, status, nullptr))
      return std::unexpected(
          HostRefusal{DosFailure{AccessDenied, AccessDenied}, std::move(unsafe)});
  }
  if (auto refusal = refusalOfChange(path, entry, status)) return std::unexpected(*refusal);
  if (auto refusal = refusalToReplace(status)) return std::unexpected(*refusal);
  // What the deletion itself would refuse: a folder that may not be
  // written, or whose sticky bit keeps others' files.
  if (auto refusal = refusalToChangeNamesIn(*path.folder)) return std::unexpected(*refusal);
  if (auto refusal = refusalOfStickyFolder(*path.folder, entry)) return std::unexpected(*refusal);
  return status;
}

DosResult<int> LinuxFileServices::movedFile(int folder, const std::string& name, bool& opened) {
  opened = false;
  struct stat byName;
  if (hostCalls().fstatat(folder, name.c_str(), &byName, AT_SYMLINK_NOFOLLOW) != 0)
    return errnoFailure();
  if (auto held = locks_.heldDescriptor({byName.st_dev, byName.st_ino})) return *held;
  // Not written by this run: opened as a file to be written would be.
  const int fd = hostCalls().openat(folder, name.c_str(),
                                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (fd < 0) return errnoFailure();
  struct stat status;
  if (hostCalls().fstat(fd, &status) != 0 || refusalToHold(status) ||
      status.st_ino != byName.st_ino || status.st_dev != byName.st_dev) {
    hostCalls().close(fd);
    return dosFailure(AccessDenied);
  }
  opened = true;
  return fd;
}

std::optional<HostRefusal> LinuxFileServices::refuseBackup(const HostPath& old,
                                                           const HostPath& kept,
                                                           const struct stat* moved) {
  const HostRefusal denied{{AccessDenied, AccessDenied}, std::nullopt};
  if (kept.directory != old.directory || !old.hostName || kept.dosName.empty()) return denied;
  // The entry that moves to the backup name: the old file, or the link that
  // stands at its name.
  struct stat oldEntry;
  if (hostCalls().fstatat(old.folderFd(), old.hostName->c_str(), &oldEntry, AT_SYMLINK_NOFOLLOW) !=
      0)
    return HostRefusal{LinuxPaths::failureIn(errno, *old.folder), std::nullopt};
  if (!kept.hostName) return std::nullopt;
  struct stat entry;
  if (hostCalls().fstatat(kept.folderFd(), kept.hostName->c_str(), &entry, AT_SYMLINK_NOFOLLOW) !=
      0)
    return HostRefusal{LinuxPaths::failureIn(errno, *kept.folder), std::nullopt};
  auto sameFile = [&](const struct stat& other) {
    return entry.st_dev == other.st_dev && entry.st_ino == other.st_ino;
  };
  if (sameFile(oldEntry) || (moved && sameFile(*moved)))
    return HostRefusal{denied.failure,
                       refusal::SeveralNames{static_cast<std::uint32_t>(entry.st_nlink)}};
  // Judged by its own name, as a file to be written: a link there is not
  // followed, and not replaced either.
  if (S_ISLNK(entry.st_mode)) return HostRefusal{denied.failure, refusal::Link{}};
  if (auto refusal = refusalToReplace(entry)) return refusal;
  if (!S_ISREG(entry.st_mode))
    return HostRefusal{denied.failure, refusal::NotAFile{refusal::FileKind::Device}};
  if (entry.st_uid != oldEntry.st_uid)
    return HostRefusal{denied.failure,
                       refusal::OtherOwnerThanReplaced{entry.st_uid, oldEntry.st_uid}};
  return refusalOfStickyFolder(*kept.folder, entry);
}

std::optional<HostRefusal> LinuxFileServices::wouldRefuseBackup(const std::string& target,
                                                                const std::string& backup) {
  auto old = paths_.resolve(target);
  if (!old) return pathRefusal(old.error());
  auto kept = paths_.resolve(backup);
  if (!kept) return pathRefusal(kept.error());
  return refuseBackup(*old, *kept, nullptr);
}

ReplacementResult LinuxFileServices::replace(const std::string& target,
                                             const std::string& replacement,
                                             const std::optional<std::string>& backup) {
  auto refusedIn = [](ReplacementHalf half, DosFailure failure) {
    return std::unexpected(ReplacementFailure{half, failure});
  };
  auto removalRefused = [&](DosFailure failure) {
    return refusedIn(ReplacementHalf::Removal, failure);
  };
  auto moveRefused = [&](DosFailure failure) { return refusedIn(ReplacementHalf::Move, failure); };
  auto backupRefused = [&](DosFailure failure) {
    return refusedIn(ReplacementHalf::Backup, failure);
  };
  // The watch ends with this call, however it ends, so that a writer waiting
  // for it goes on.
  std::optional<WriterWatch> watch = std::exchange(watch_, std::nullopt);

  auto old = paths_.resolve(target);
  if (!old) return removalRefused(old.error());
  auto oldStatus = refuseRemoval(*old);
  if (!oldStatus) return removalRefused(oldStatus.error().told());
  // A file that another program writes is in use, as a delete would find it.
  WriterWatch* watched = watch && watch->watches(*oldStatus) ? &*watch : nullptr;
  auto writerRefused = [&](const refusal::Writer& writer) {
    return removalRefused(DosFailure{AccessDenied, SharingViolation, false, writer});
  };
  auto source = paths_.resolve(replacement);
  if (!source) return moveRefused(source.error());
  if (!source->hostName) return moveRefused(DosFailure{FileNotFound, FileNotFound});
  // Another host name reaching the same DOS name would still be there. The
  // names are those the target was just found among.
  if (auto names = paths_.namesIn(*old)) {
    for (const FoldedName& name : *names) {
      if (name.hostName != *old->hostName && name.dosForm &&
          sameDosName(*name.dosForm, old->dosName))
        return moveRefused(DosFailure{FileExists, FileExists});
    }
  }

  // Each folder is opened once more, readable so that it can be synced:
  // from here every call names a file relative to it, and every change of
  // the new file goes through its descriptor.
  const bool sameFolder = source->directory == old->directory;
  Descriptor targetSync = syncableFolder(*old->folder);
  Descriptor sourceSync = sameFolder ? Descriptor() : syncableFolder(*source->folder);
  const int targetFolder = targetSync ? targetSync.get() : old->folderFd();
  const int sourceFolder =
      sameFolder ? targetFolder : (sourceSync ? sourceSync.get() : source->folderFd());

  // What the old file hands on, read through a descriptor of it: the one
  // kept since the run read it, which its name was just found to reach, or
  // one opened now, as for reading. One that cannot be opened hands on what
  // its status shows: owner, group and mode.
  const auto kept = kept_.find(keyOf(*old));
  Descriptor oldOpened;
  int oldFile = kept != kept_.end() ? kept->second.fd.get() : -1;
  std::optional<uid_t> oldOwner;
  if (oldFile < 0) {
    const int readFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    oldOpened =
        Descriptor(hostCalls().openat(old->folderFd(), old->hostName->c_str(), readFlags, 0));
    if (!oldOpened && errno == ELOOP) {
      if (auto at = paths_.followLinks(*old)) {
        oldOpened =
            Descriptor(hostCalls().openat(at->folder->fd(), at->name.c_str(), readFlags, 0));
        oldOwner = at->requiredOwner;
      }
    }
    oldFile = oldOpened ? oldOpened.get() : -1;
  }
  // A file opened now must be the one just judged.
  struct stat oldByHandle;
  if (oldFile >= 0 && (hostCalls().fstat(oldFile, &oldByHandle) != 0 ||
                       (oldOpened && (unsafeTransition(oldOwner, oldByHandle, nullptr) ||
                                      oldByHandle.st_ino != oldStatus->st_ino ||
                                      oldByHandle.st_dev != oldStatus->st_dev))))
    oldFile = -1;
  const FileRights rights = rightsOf(oldFile, oldFile >= 0 ? oldByHandle : *oldStatus);

  // The new file is found by its name for the last time; from here it is
  // changed only through its descriptor.
  bool opened = false;
  auto moved = movedFile(sourceFolder, *source->hostName, opened);
  if (!moved) return moveRefused(moved.error());
  const Descriptor ownMoved(opened ? *moved : -1);
  struct stat own;
  if (hostCalls().fstat(*moved, &own) != 0) return moveRefused(dosFailureOfErrno(errno));
  std::optional<HostPath> keptAs;
  if (backup) {
    auto resolved = paths_.resolve(*backup);
    if (!resolved) return backupRefused(resolved.error());
    if (auto refusal = refuseBackup(*old, *resolved, &own)) return backupRefused(refusal->told());
    keptAs = std::move(*resolved);
  }

  // Before the rename, so the new file never shows under its final name with
  // other rights than the file it replaces; then made durable with them.
  std::optional<DosFailure> failure = handOnRights(*moved, rights, own);
  if (!failure && hostCalls().fsync(*moved) != 0 && !syncUnsupported(errno))
    failure = ioFailureOfErrno(errno, true);
  if (failure) {
    takeBackRights(*moved, own);
    return moveRefused(*failure);
  }
  if (watched) {
    if (auto writer = watched->writer(false)) {
      takeBackRights(*moved, own);
      return writerRefused(*writer);
    }
  }
  // One step: the name holds the old file until it holds the new one. A
  // watched file, or one kept as the backup, is exchanged with the new one
  // rather than replaced: a writer whose open reached the old file at the
  // last moment is seen by the watch after the move, and the old file, with
  // its writes, is put back; and the old file, under the temporary name for
  // that moment, takes the backup name, or they change back.
  const char* sourceName = source->hostName->c_str();
  const char* oldName = old->hostName->c_str();
  auto exchange = [&] {
    return hostCalls().renameat2(sourceFolder, sourceName, targetFolder, oldName,
                                 RENAME_EXCHANGE) == 0;
  };
  // Exchanged, the old file stands for a moment under the new file's name:
  // held shared, it is no file another run can take for its own there.
  if (watched && kept != kept_.end()) (void)FileLocks::holdShared(kept->second.fd.get());
  // What the old name holds itself (a link there is what the move replaces).
  struct stat entry;
  const bool exchanged =
      (watched || keptAs) &&
      hostCalls().fstatat(targetFolder, oldName, &entry, AT_SYMLINK_NOFOLLOW) == 0 && exchange();
  int hostError = exchanged ? 0 : errno;
  if (!exchanged && keptAs) {
    // A backup needs the exchange: with a plain rename there would be a
    // moment with the old file under no name but the backup's to come.
    takeBackRights(*moved, own);
    if (exclusiveRenameUnsupported(hostError))
      return backupRefused(DosFailure{InvalidFunction, InvalidFunction});
    return moveRefused(
        LinuxPaths::failureIn(hostError, hostError == ENOENT ? *source->folder : *old->folder));
  }
  bool renamed = exchanged;
  if (!exchanged && (!watched || exclusiveRenameUnsupported(hostError))) {
    renamed = hostCalls().renameat(sourceFolder, sourceName, targetFolder, oldName) == 0;
    hostError = errno;
  }
  // The target's folder keeps its names: the old file's is the new file's.
  paths_.changedIn(source->directory);
  if (!renamed) {
    takeBackRights(*moved, own);
    return moveRefused(
        LinuxPaths::failureIn(hostError, hostError == ENOENT ? *source->folder : *old->folder));
  }
  if (exchanged) {
    const std::optional<refusal::Writer> writer =
        watched ? watched->writer(true) : std::optional<refusal::Writer>();
    if (writer && exchange()) {
      takeBackRights(*moved, own);
      return writerRefused(*writer);
    }
    if (keptAs && !writer) {
      // The backup lies in the target's folder, which is synced after.
      const std::string keptName = keptAs->name();
      const bool keptAway =
          hostCalls().renameat(sourceFolder, sourceName, targetFolder, keptName.c_str()) == 0;
      const int keepError = errno;
      paths_.changedIn(keptAs->directory);
      if (!keptAway) {
        (void)exchange();
        takeBackRights(*moved, own);
        return backupRefused(LinuxPaths::failureIn(keepError, *keptAs->folder));
      }
    } else {
      // The old file, under the new file's former name now, goes, unless
      // another file took that name meanwhile, or it holds a writer's bytes
      // that could not be put back.
      struct stat left;
      if (!writer &&
          hostCalls().fstatat(sourceFolder, sourceName, &left, AT_SYMLINK_NOFOLLOW) == 0 &&
          left.st_dev == entry.st_dev && left.st_ino == entry.st_ino)
        (void)hostCalls().unlinkat(sourceFolder, sourceName, 0);
    }
  }
  // From here the new file is the one the name must reach. It is kept for
  // reading where the name still reaches it: open for writing, it would make
  // this run a writer of the directory file to any run that reads it.
  Descriptor written(hostCalls().openat(targetFolder, old->hostName->c_str(),
                                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                                        0));
  struct stat reopened;
  if (!written || hostCalls().fstat(written.get(), &reopened) != 0 ||
      reopened.st_dev != own.st_dev || reopened.st_ino != own.st_ino)
    written = Descriptor(hostCalls().fcntl(*moved, F_DUPFD_CLOEXEC, 0));
  // Its lock's descriptor goes as soon as the kept one can stand for it.
  const int mine = written ? written.get() : *moved;
  const bool letGo = static_cast<bool>(written);
  if (written)
    kept_.insert_or_assign(keyOf(*old), Kept{std::move(written), true});
  else
    kept_.erase(keyOf(*old));
  if (letGo) locks_.letGo({own.st_dev, own.st_ino});
  syncFolder(targetSync.get());
  if (!sameFolder) syncFolder(sourceSync.get());
  // The name must hold the file this run wrote: one put in its place since
  // the rename is no success.
  struct stat now, mineNow;
  if (hostCalls().fstatat(targetFolder, old->hostName->c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      hostCalls().fstat(mine, &mineNow) != 0 || !heldOrTakenOver(now, mineNow)) {
    // What the name reaches now, told with the failure.
    auto judged = refuseRemoval(*old);
    return removalRefused(judged ? DosFailure{AccessDenied, AccessDenied} : judged.error().told());
  }
  locks_.letGo({own.st_dev, own.st_ino});
  return {};
}

std::optional<HostRefusal> LinuxFileServices::wouldRefuse(const std::string& path, FileUse use) {
  auto resolved = paths_.resolve(path);
  if (!resolved) return pathRefusal(resolved.error());
  if (use == FileUse::Remove) {
    auto judged = refuseRemoval(*resolved);
    if (!judged) return judged.error();
    if (auto writer = writerOf(*resolved, *judged))
      return HostRefusal{{AccessDenied, SharingViolation}, *writer};
    return std::nullopt;
  }
  const bool writing = use == FileUse::Write;
  if (writing && !resolved->hostName) {
    // Made where it is missing, as create makes it.
    if (resolved->dosName.empty()) return HostRefusal{{AccessDenied, AccessDenied}, std::nullopt};
    return refusalToChangeNamesIn(*resolved->folder);
  }
  auto examined = examine(*resolved, writing);
  if (!examined) return examined.error();
  if (use == FileUse::Configuration)
    return refusalToConfigure(examined->status, *examined->at.folder);
  if (!writing) return std::nullopt;
  // The lock a run writing it would hold, looked for as an open for writing
  // looks for it.
  const FileAt& at = examined->at;
  if (auto conflict = conflictBeforeWriting(at.folder->fd(), at.name.c_str(), LockKind::Exclusive))
    return HostRefusal{*conflict, refusal::HeldElsewhere{}};
  return std::nullopt;
}

std::optional<DosFailure> LinuxFileServices::conflictBeforeWriting(int folder, const char* name,
                                                                   LockKind kind) {
  const Descriptor look(hostCalls().openat(
      folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0));
  struct stat status;
  if (!look || hostCalls().fstat(look.get(), &status) != 0) return std::nullopt;
  return locks_.conflict(look.get(), {status.st_dev, status.st_ino}, kind);
}

std::optional<refusal::Writer> LinuxFileServices::writerOf(const HostPath& path,
                                                           const struct stat& status) {
  const FileLocks::Key key{status.st_dev, status.st_ino};
  // This process's own descriptor of a file it wrote is no other program's.
  if (locks_.heldDescriptor(key)) return std::nullopt;
  auto examined = examine(path, false);
  if (!examined) return std::nullopt;
  const FileAt& at = examined->at;
  const Descriptor fd(hostCalls().openat(at.folder->fd(), at.name.c_str(),
                                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                                         0));
  struct stat opened;
  if (!fd || hostCalls().fstat(fd.get(), &opened) != 0 || opened.st_dev != status.st_dev ||
      opened.st_ino != status.st_ino)
    return std::nullopt;
  return heldForWriting(fd.get());
}

std::optional<std::string> LinuxFileServices::commandLine(HostCommand command,
                                                          const std::string& path,
                                                          const std::string& target) {
  auto source = paths_.resolve(path);
  if (!source) return std::nullopt;
  const std::string from = joinHostPath(source->directory, source->name());
  switch (command) {
    case HostCommand::Remove: {
      // A folder is removed only when it is empty.
      struct stat status;
      const bool folder = hostCalls().fstatat(source->folderFd(), source->name().c_str(), &status,
                                              AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISDIR(status.st_mode);
      return (folder ? "rmdir -- " : "rm -- ") + shellQuoted(from);
    }
    case HostCommand::MoveWithoutReplacing:
    case HostCommand::MoveReplacing: {
      auto moved = paths_.resolve(target);
      if (!moved) return std::nullopt;
      return (command == HostCommand::MoveReplacing ? "mv -f " : "mv -n ") + shellQuoted(from) +
             " " + shellQuoted(joinHostPath(moved->directory, moved->name()));
    }
    case HostCommand::MakeWritable: return "chmod u+w -- " + shellQuoted(from);
    case HostCommand::EndLinesWithCrLf:
      // Every line but one of Ctrl-Z alone (the end-of-file mark) ends in
      // CR LF, and a line that does already stays as it is.
      return "sed -i -e '/^\\x1a*$/!s/\\r\\?$/\\r/' -- " + shellQuoted(from);
    case HostCommand::KeepOthersFromWriting: return "chmod go-w -- " + shellQuoted(from);
    case HostCommand::KeepOthersFromWritingFolder:
      return "chmod go-w -- " + shellQuoted(source->directory);
    case HostCommand::GiveToRunUser:
      return "chown " + std::to_string(runUser()) + " -- " + shellQuoted(from);
    case HostCommand::MakeFileOfItsOwn:
      // sed writes the copy under a name of its own making beside the file,
      // then renames it over this name: the other names keep the old file.
      return "sed -i -e '' -- " + shellQuoted(from);
  }
  return std::nullopt;
}

std::optional<std::string> LinuxFileServices::hostPath(const std::string& path) {
  auto resolved = paths_.resolve(path);
  if (!resolved) return std::nullopt;
  return joinHostPath(resolved->directory, resolved->name());
}

DosResult<FoundFile> LinuxFileServices::findFirst(const std::string& pattern,
                                                  std::uint8_t attributes) {
  found_.begin(attributes);
  auto resolved = paths_.resolve(pattern);
  if (!resolved) return std::unexpected(resolved.error());
  const std::vector<FoldedName>* names = paths_.namesIn(*resolved);
  std::vector<FoldedName> single;
  if (!names) {
    // Unlisted, a single name can still be found; a pattern cannot.
    if (!resolved->hostName) return dosFailure(FileNotFound);
    single.push_back(foldHostName(*resolved->hostName));
    names = &single;
  }

  std::map<std::string, std::string> matches;  // DOS name -> host name it reaches
  for (const FoldedName& name : *names) {
    const auto& form = name.dosForm;
    if (!form || !matchesDosPattern(resolved->dosName, *form) || matches.contains(*form)) continue;
    matches.emplace(*form, *chooseHostName(*names, *form));
  }
  for (const auto& [dosName, hostName] : matches) {
    struct stat status;
    if (hostCalls().fstatat(resolved->folderFd(), hostName.c_str(), &status, 0) != 0)
      continue;  // a dangling link
    std::uint8_t found = 0;
    if (S_ISDIR(status.st_mode)) found |= DirectoryAttribute;
    if (!ownerMayWrite(status)) found |= ReadOnlyAttribute;
    if (hostName.front() == '.') found |= HiddenAttribute;
    found_.add(dosName, found, dosStampOf(status.st_mtim.tv_sec));
  }
  return found_.first();
}

DosResult<FoundFile> LinuxFileServices::findNext() { return found_.next(); }

}  // namespace

std::unique_ptr<DosFileServices> makeLinuxFileServices() {
  return std::make_unique<LinuxFileServices>();
}

DosFileServices& processLinuxFileServices() {
  static LinuxFileServices services;
  return services;
}

}  // namespace queldar::platform
