#include "platform/LinuxFileServices.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "platform/HostNames.h"
#include "platform/LinuxErrors.h"
#include "platform/LinuxFileLocks.h"
#include "platform/LinuxHostFile.h"
#include "platform/LinuxPaths.h"

namespace queldar::platform {

namespace {

constexpr std::uint8_t kDriveC = 2;
constexpr FileHandle kFirstFileHandle = 5;  // 0 to 4 are the standard handles

std::unexpected<DosFailure> failureOf(DosFailure failure) { return std::unexpected(failure); }
std::unexpected<DosFailure> errnoFailure() { return std::unexpected(dosFailureOfErrno(errno)); }

bool ownerMayWrite(const struct stat& status) { return (status.st_mode & S_IWUSR) != 0; }

// The user the run acts for, which stays the same for the whole run.
uid_t runUser() {
  static const uid_t user = ::geteuid();
  return user;
}

// Refuses what is not a plain file: a directory named where a file is wanted
// is never read as empty, and a device or FIFO never holds up the run.
std::optional<DosFailure> refuseUnlessRegular(const struct stat& status) {
  if (!S_ISREG(status.st_mode)) return DosFailure{AccessDenied, AccessDenied};
  return std::nullopt;
}

// A file this run is about to write must be its user's own, under this one
// name: a file another account planted or linked there is not cut or written.
bool foreign(const struct stat& status) {
  return status.st_nlink != 1 || status.st_uid != runUser();
}

// Whether the name still reaches the file open as `byHandle`, and it alone;
// `byName` is what the name reaches now. Read once its lock is held: the run
// that held the lock before may have given the file another name (the
// directory file's) before it let go. The name reaching the same file tells
// that file's link count as it is now.
bool stillNamed(const std::string& host, const struct stat& byHandle, struct stat& byName) {
  return ::lstat(host.c_str(), &byName) == 0 && byName.st_dev == byHandle.st_dev &&
         byName.st_ino == byHandle.st_ino && byName.st_nlink == 1;
}

// Of the status flags a descriptor may change, the open asked only for
// O_NONBLOCK: setting none clears it alone.
int withoutNonBlocking(int fd) { return ::fcntl(fd, F_SETFL, 0); }

// Makes a directory's entries durable (a rename or a new file in it).
void syncDirectory(const std::string& hostDirectory) {
  const int fd = ::open(hostDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// What a replaced file was, so that the file that takes its DOS name keeps
// its host name, permission bits and owner.
struct RemovedFile {
  std::string hostName;
  mode_t mode;
  uid_t owner;
  gid_t group;
};

// Gives the file at `host` the owner, group and permission bits of the file
// it is to replace. Before the rename, so the file never shows under its
// final name with other rights than the file it replaces.
void takeRightsOf(const RemovedFile& removed, const std::string& host) {
  struct stat status;
  if (::lstat(host.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return;
  const bool owned = status.st_uid == removed.owner && status.st_gid == removed.group;
  if (!owned) {
    // Where the owner cannot be kept, the group may still be.
    [[maybe_unused]] const bool kept =
        ::lchown(host.c_str(), removed.owner, removed.group) == 0 ||
        ::lchown(host.c_str(), static_cast<uid_t>(-1), removed.group) == 0;
  }
  // A change of owner may have taken bits away.
  if (!owned || (status.st_mode & 07777) != removed.mode) (void)::chmod(host.c_str(), removed.mode);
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
      ::close(file.io.fd());
    }
    carryOutRemoval();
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
  DosResult<void> remove(const std::string& path) override;
  DosResult<void> rename(const std::string& from, const std::string& to) override;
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
  static std::string removedKey(const HostPath& path) {
    return path.directory + '\0' + hostNameForNew(path.dosName);
  }
  // Deletes the file whose deletion was answered and is still to be done.
  void carryOutRemoval();
  DosResult<void> replaceRemoved(const HostPath& source, const HostPath& target);

  LinuxPaths paths_;
  FileLocks locks_;
  std::map<FileHandle, OpenFile> files_;
  std::map<std::string, RemovedFile> removed_;
  // A deletion answered but not yet done: the file stays until a rename
  // onto its name replaces it in one step, or until any other call that
  // reaches a file (or the end of the run) deletes it. Meanwhile no service
  // shows it, since each of those calls deletes it first.
  struct PendingRemoval {
    std::string key;  // as in removed_
    std::string host;
    std::string directory;  // the host directory it is in
  };
  std::optional<PendingRemoval> pending_;
  std::vector<FoundFile> found_;
  std::size_t nextFound_ = 0;
};

DosResult<FileHandle> LinuxFileServices::adopt(int fd, const struct stat& status, bool writable,
                                               LockKind lock) {
  auto key = locks_.acquire(fd, FileLocks::Key{status.st_dev, status.st_ino}, lock);
  if (!key) {
    ::close(fd);
    return std::unexpected(key.error());
  }
  FileHandle handle = kFirstFileHandle;
  while (files_.contains(handle)) {
    if (handle == std::numeric_limits<FileHandle>::max()) {
      locks_.release(*key);
      ::close(fd);
      return dosFailure(TooManyOpenFiles);
    }
    ++handle;
  }
  files_.emplace(handle, OpenFile{LinuxHostFile(fd, writable), *key});
  return handle;
}

DosResult<FileHandle> LinuxFileServices::open(const std::string& path, std::uint8_t modeByte) {
  carryOutRemoval();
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
  if (!resolved->hostName) return dosFailure(FileNotFound);
  const std::string host = resolved->full();

  // A file opened for writing is never reached through a symbolic link at
  // its own name, so a planted link cannot redirect what the run writes.
  struct stat status;
  if ((writing ? ::lstat(host.c_str(), &status) : ::stat(host.c_str(), &status)) != 0)
    return failureOf(LinuxPaths::failureIn(errno, resolved->directory));
  if (auto refusal = refuseUnlessRegular(status)) return failureOf(*refusal);
  // The owner-write bit is the read-only attribute, for root as for anyone.
  if (writing && !ownerMayWrite(status)) return dosFailure(AccessDenied);

  const int fd =
      ::open(host.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (writing ? O_NOFOLLOW : 0));
  if (fd < 0) return failureOf(LinuxPaths::failureIn(errno, resolved->directory));
  // The name may have changed hands between the look and the open.
  if (::fstat(fd, &status) != 0 || refuseUnlessRegular(status) ||
      (writing && (!ownerMayWrite(status) || foreign(status))) || withoutNonBlocking(fd) != 0) {
    ::close(fd);
    return dosFailure(AccessDenied);
  }
  auto handle = adopt(fd, status, writing, *lock);
  struct stat byName;
  if (handle && writing && !stillNamed(host, status, byName)) {
    (void)close(*handle);
    return dosFailure(AccessDenied);
  }
  return handle;
}

DosResult<FileHandle> LinuxFileServices::create(const std::string& path, std::uint8_t attributes) {
  carryOutRemoval();
  auto resolved = paths_.resolve(path);
  if (!resolved) return std::unexpected(resolved.error());
  if (resolved->dosName.empty()) return dosFailure(AccessDenied);
  const std::string host = resolved->full();

  // Only the owner may read it: it may hold what only the owner could read,
  // and it takes the mode of the file it replaces when it replaces one.
  const mode_t mode = (attributes & ReadOnlyAttribute) ? 0400 : 0600;
  const int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  // A free name is taken at once; whatever already holds it is looked at
  // before it is opened. Not O_TRUNC: an existing file is emptied only once
  // this run holds it.
  struct stat status;
  int fd = ::open(host.c_str(), flags | O_EXCL, mode);
  if (fd < 0 && errno == EEXIST) {
    if (::lstat(host.c_str(), &status) == 0) {
      if (auto refusal = refuseUnlessRegular(status)) return failureOf(*refusal);
      if (!ownerMayWrite(status)) return dosFailure(AccessDenied);
    }
    fd = ::open(host.c_str(), flags, mode);
  }
  const int hostError = errno;
  // Whatever the answer, the folder may hold a new name now.
  paths_.changedIn(resolved->directory);
  if (fd < 0) return failureOf(LinuxPaths::failureIn(hostError, resolved->directory));
  if (::fstat(fd, &status) != 0 || refuseUnlessRegular(status) || foreign(status) ||
      withoutNonBlocking(fd) != 0) {
    ::close(fd);
    return dosFailure(AccessDenied);
  }
  auto handle = adopt(fd, status, true, LockKind::Exclusive);
  if (!handle) return handle;
  struct stat held;
  if (!stillNamed(host, status, held)) {
    (void)close(*handle);
    return dosFailure(AccessDenied);
  }
  // Emptying a file that held bytes is a change; a new empty file needs
  // neither the cut nor a sync when it is closed unwritten.
  if (held.st_size > 0) {
    if (::ftruncate(fd, 0) != 0) {
      const DosFailure failure = dosFailureOfErrno(errno);
      (void)close(*handle);
      return failureOf(failure);
    }
    fileOf(*handle)->io.noteChanged();
  }
  return handle;
}

DosResult<void> LinuxFileServices::close(FileHandle handle) {
  carryOutRemoval();
  OpenFile* file = fileOf(handle);
  if (!file) return dosFailure(InvalidHandle);
  std::optional<DosFailure> failure = file->io.finish();
  if (::close(file->io.fd()) != 0 && errno != EINTR && !failure)
    failure = ioFailureOfErrno(errno, file->io.writable());
  locks_.release(file->lock);
  files_.erase(handle);
  if (failure) return failureOf(*failure);
  return {};
}

DosResult<std::size_t> LinuxFileServices::read(FileHandle handle, std::span<std::uint8_t> buffer) {
  carryOutRemoval();
  OpenFile* file = fileOf(handle);
  if (!file) return dosFailure(InvalidHandle);
  return file->io.read(buffer);
}

DosResult<std::size_t> LinuxFileServices::write(FileHandle handle,
                                                std::span<const std::uint8_t> bytes) {
  carryOutRemoval();
  OpenFile* file = fileOf(handle);
  if (!file) return dosFailure(InvalidHandle);
  if (!file->io.writable()) return dosFailure(AccessDenied);
  return file->io.write(bytes);
}

DosResult<std::uint32_t> LinuxFileServices::seek(FileHandle handle, std::int32_t offset,
                                                 SeekOrigin origin) {
  carryOutRemoval();
  OpenFile* file = fileOf(handle);
  if (!file) return dosFailure(InvalidHandle);
  return file->io.seek(offset, origin);
}

DosResult<void> LinuxFileServices::remove(const std::string& path) {
  carryOutRemoval();
  auto resolved = paths_.resolve(path);
  if (!resolved) return std::unexpected(resolved.error());
  if (!resolved->hostName) return dosFailure(FileNotFound);
  const std::string host = resolved->full();

  // A link is judged by the file it names, as reading it would be.
  struct stat entry, status;
  if (::lstat(host.c_str(), &entry) != 0)
    return failureOf(LinuxPaths::failureIn(errno, resolved->directory));
  status = entry;
  if (S_ISLNK(entry.st_mode) && ::stat(host.c_str(), &status) != 0)
    return failureOf(LinuxPaths::failureIn(errno, resolved->directory));
  if (S_ISDIR(status.st_mode) || !ownerMayWrite(status)) return dosFailure(AccessDenied);
  // What the deletion itself would refuse is answered now: a folder that
  // may not be written, or whose sticky bit keeps others' files.
  if (::faccessat(AT_FDCWD, resolved->directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return failureOf(LinuxPaths::failureIn(errno, resolved->directory));
  const uid_t user = runUser();
  if (user != 0 && entry.st_uid != user) {
    struct stat folder;
    if (::stat(resolved->directory.c_str(), &folder) != 0)
      return failureOf(LinuxPaths::failureIn(errno, resolved->directory));
    if ((folder.st_mode & S_ISVTX) != 0 && folder.st_uid != user) return dosFailure(AccessDenied);
  }
  const std::string key = removedKey(*resolved);
  removed_[key] =
      RemovedFile{*resolved->hostName, status.st_mode & 07777, status.st_uid, status.st_gid};
  pending_ = PendingRemoval{key, host, resolved->directory};
  return {};
}

void LinuxFileServices::carryOutRemoval() {
  if (!pending_) return;
  // A file that cannot be deleted after all stays as it was; nothing new
  // may then take its name.
  if (::unlink(pending_->host.c_str()) != 0) removed_.erase(pending_->key);
  paths_.changedIn(pending_->directory);
  pending_.reset();
}

DosResult<void> LinuxFileServices::replaceRemoved(const HostPath& source, const HostPath& target) {
  // Until the rename is done, the deletion stands withdrawn if it fails.
  const PendingRemoval pending = *pending_;
  pending_.reset();
  auto withdraw = [&](DosFailure failure) {
    removed_.erase(pending.key);
    return failureOf(failure);
  };
  const RemovedFile& removed = removed_.at(pending.key);
  // Another host name reaching the same DOS name would still be there. The
  // names are those the target was just found among.
  if (auto names = paths_.namesIn(target.directory)) {
    for (const FoldedName& name : *names) {
      if (name.hostName != removed.hostName && name.dosForm &&
          sameDosName(*name.dosForm, target.dosName))
        return withdraw(DosFailure{FileExists, FileExists});
    }
  }
  const std::string sourceHost = source.full();
  takeRightsOf(removed, sourceHost);
  // One step: the name holds the old file until it holds the new one.
  const bool renamed = ::rename(sourceHost.c_str(), pending.host.c_str()) == 0;
  const int hostError = errno;
  // The target's folder keeps its names: the old file's is the new file's.
  paths_.changedIn(source.directory);
  if (!renamed)
    return withdraw(LinuxPaths::failureIn(
        hostError, hostError == ENOENT ? source.directory : target.directory));
  removed_.erase(pending.key);
  syncDirectory(target.directory);
  if (source.directory != target.directory) syncDirectory(source.directory);
  return {};
}

DosResult<void> LinuxFileServices::rename(const std::string& from, const std::string& to) {
  auto target = paths_.resolve(to);
  const bool replacing = target && pending_ && !target->dosName.empty() &&
                         pending_->key == removedKey(*target) && target->hostName &&
                         *target->hostName == removed_.at(pending_->key).hostName;
  if (!replacing) carryOutRemoval();
  auto source = paths_.resolve(from);
  auto failed = [&](DosFailure failure) {
    if (replacing) {
      removed_.erase(pending_->key);
      pending_.reset();
    }
    return failureOf(failure);
  };
  if (!source) return failed(source.error());
  if (!source->hostName) return failed(DosFailure{FileNotFound, FileNotFound});
  if (replacing) return replaceRemoved(*source, *target);
  if (!target) return std::unexpected(target.error());
  // Any host name that the new DOS name reaches is an existing file.
  if (target->hostName || target->dosName.empty()) return dosFailure(FileExists);

  std::string targetName = hostNameForNew(target->dosName);
  const std::string key = removedKey(*target);
  auto removed = removed_.find(key);
  const std::string sourceHost = source->full();
  if (removed != removed_.end()) {
    targetName = removed->second.hostName;
    takeRightsOf(removed->second, sourceHost);
  }
  const std::string targetHost = target->entryIn(targetName);

  // Whatever the rename answers, both folders are listed again after it.
  paths_.changedIn(source->directory);
  paths_.changedIn(target->directory);
  if (::renameat2(AT_FDCWD, sourceHost.c_str(), AT_FDCWD, targetHost.c_str(), RENAME_NOREPLACE) !=
      0) {
    if (!exclusiveRenameUnsupported(errno)) {
      const int hostError = errno;
      return failureOf(LinuxPaths::failureIn(
          hostError, hostError == ENOENT ? source->directory : target->directory));
    }
    // Without an exclusive rename: a new link cannot replace anything.
    if (::link(sourceHost.c_str(), targetHost.c_str()) != 0) return errnoFailure();
    if (::unlink(sourceHost.c_str()) != 0) {
      const DosFailure failure = dosFailureOfErrno(errno);
      (void)::unlink(targetHost.c_str());
      return failureOf(failure);
    }
  }
  if (removed != removed_.end()) removed_.erase(removed);
  syncDirectory(target->directory);
  if (source->directory != target->directory) syncDirectory(source->directory);
  return {};
}

DosResult<FoundFile> LinuxFileServices::findFirst(const std::string& pattern,
                                                  std::uint8_t attributes) {
  carryOutRemoval();
  found_.clear();
  nextFound_ = 0;
  auto resolved = paths_.resolve(pattern);
  if (!resolved) return std::unexpected(resolved.error());
  const std::vector<FoldedName>* names = paths_.namesIn(resolved->directory);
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
    if (::stat(resolved->entryIn(hostName).c_str(), &status) != 0) continue;  // a dangling link
    std::uint8_t found = 0;
    if (S_ISDIR(status.st_mode)) found |= DirectoryAttribute;
    if (!ownerMayWrite(status)) found |= ReadOnlyAttribute;
    if (hostName.front() == '.') found |= HiddenAttribute;
    const std::uint8_t special = HiddenAttribute | SystemAttribute | DirectoryAttribute;
    if ((found & special & ~attributes) != 0) continue;
    found_.push_back(FoundFile{dosName, found});
  }
  if (found_.empty()) return dosFailure(FileNotFound);
  return findNext();
}

DosResult<FoundFile> LinuxFileServices::findNext() {
  if (nextFound_ >= found_.size()) return dosFailure(NoMoreFiles);
  return found_[nextFound_++];
}

}  // namespace

std::unique_ptr<DosFileServices> makeLinuxFileServices() {
  return std::make_unique<LinuxFileServices>();
}

DosFileServices& processLinuxFileServices() {
  static LinuxFileServices services;
  return services;
}

}  // namespace queldar::platform
