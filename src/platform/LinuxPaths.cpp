#include "platform/LinuxPaths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <ranges>

#include "platform/DosNameBytes.h"
#include "platform/HostNames.h"
#include "platform/LinuxErrors.h"
#include "platform/LinuxHostCalls.h"

namespace queldar::platform {

namespace {

// No run follows more links than this for one path, as the kernel would not.
constexpr int kLinksFollowed = 32;

// Folders are opened only to be walked and named from: such a descriptor
// needs no read permission, and reads and writes nothing.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::unexpected<DosFailure> failureOf(DosFailure failure) { return std::unexpected(failure); }

// A folder of a path that cannot be entered: missing or no folder is a
// missing path, anything else what its error says.
DosFailure folderFailureOf(int hostError) {
  if (hostError == ENOENT || hostError == ENOTDIR) return DosFailure{PathNotFound, PathNotFound};
  return dosFailureOfErrno(hostError);
}

// The text of the link `name` in `folder`; none when it is no link.
std::optional<std::string> linkText(int folder, const std::string& name) {
  std::string text(256, '\0');
  for (;;) {
    const ssize_t got = hostCalls().readlinkat(folder, name.c_str(), text.data(), text.size());
    if (got < 0) return std::nullopt;
    if (static_cast<std::size_t>(got) < text.size()) {
      text.resize(static_cast<std::size_t>(got));
      return text;
    }
    text.resize(text.size() * 2);
  }
}

// The host names of the folder open on `folder`, read straight from a
// descriptor of it: a directory stream would also ask for the folder's
// status first. A listing leaves the folder's access time alone where the run
// may ask so (its owner, or root): a folder made dirty by it is written again
// by the sync of every file made in it.
std::optional<std::vector<FoldedName>> listDirectory(int folder) {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  int fd = hostCalls().openat(folder, ".", flags | O_NOATIME, 0);
  if (fd < 0 && errno == EPERM) fd = hostCalls().openat(folder, ".", flags, 0);
  if (fd < 0) return std::nullopt;
  const Descriptor listed(fd);
  std::vector<FoldedName> names;
  const bool whole = forEachEntry(fd, [&](std::string_view name) {
    names.push_back(foldHostName(std::string(name)));
    return false;
  });
  if (!whole) return std::nullopt;
  return names;
}

}  // namespace

bool forEachEntry(int folder, const std::function<bool(std::string_view)>& each) {
  alignas(dirent64) char buffer[32 * 1024];
  for (;;) {
    const ssize_t got = hostCalls().getdents64(folder, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got == 0;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      const std::string_view name = entry->d_name;
      if (name != "." && name != ".." && each(name)) return true;
    }
  }
}

namespace {

// Names the link that a refusal of a link in a shared folder is about.
void nameLink(RefusalReason& reason, const std::string& link) {
  if (auto* shared = std::get_if<refusal::LinkInSharedFolder>(&reason)) shared->link = link;
}

// The DOS path whose names are those of a host path as walked from the root,
// name for name: "/srv/bbs" of "C:\SRV\BBS\FILES.DIR" is "C:\SRV\BBS".
std::string dosPathOfWalked(const std::string& dosPath, const std::string& walked) {
  const std::size_t depth = splitNames(walked, "/").size();
  std::string prefix = dosPath.substr(0, 2);
  for (const std::string& name :
       splitNames(std::string_view(dosPath).substr(2), "\\/") | std::views::take(depth))
    prefix += "\\" + name;
  return prefix;
}

}  // namespace

uid_t runUser() {
  static const uid_t user = ::geteuid();
  return user;
}

const struct stat* HostFolder::status() const {
  if (!status_) {
    struct stat status;
    if (hostCalls().fstat(fd_.get(), &status) != 0) return nullptr;
    status_ = status;
  }
  return &*status_;
}

std::optional<uid_t> HostFolder::owner() const {
  if (const struct stat* status = this->status()) return status->st_uid;
  return std::nullopt;
}

std::optional<RefusalReason> unsafeTransition(std::optional<uid_t>& bound, const struct stat& next,
                                              const struct stat* folder) {
  const bool toFolder = S_ISDIR(next.st_mode);
  if (!folder) {
    if (bound && next.st_uid != *bound) return refusal::UnsafeLink{*bound, next.st_uid, toFolder};
    return std::nullopt;
  }
  if (othersMayChange(*folder)) {
    // The kernel's rule for links in sticky folders, which a walk by hand
    // does not get: there only a link's owner and root may replace it.
    if ((folder->st_mode & S_ISVTX) != 0 && trustedUser(next.st_uid)) return std::nullopt;
    return refusal::LinkInSharedFolder{folder->st_uid, next.st_uid, folder->st_mode & 07777};
  }
  if (trustedUser(folder->st_uid)) return std::nullopt;
  // A link of one account's that leads on to a link of another's.
  if (bound && *bound != folder->st_uid)
    return refusal::UnsafeLink{*bound, folder->st_uid, toFolder};
  bound = folder->st_uid;
  return std::nullopt;
}

std::string joinHostPath(const std::string& directory, const std::string& name) {
  if (directory.empty() || directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

std::string HostPath::name() const { return hostName.value_or(hostNameForNew(dosName)); }

// The working directory's folders: a relative DOS name is resolved through
// these, not looked up again, so that it always lands inside the working
// directory.
const std::optional<HostFolders<std::string>>& LinuxPaths::workingDirectory() {
  if (working_) return *working_;
  auto& folders = working_.emplace();
  std::unique_ptr<char, decltype(&std::free)> cwd(hostCalls().getcwd(nullptr, 0), &std::free);
  if (!cwd) return folders;
  auto& result = folders.emplace();
  result.hostNames = splitNames(cwd.get(), "/");
  for (const std::string& name : result.hostNames) {
    auto form = dosFormOf(name);
    if (!form) break;
    result.dosNames.push_back(*form);
  }
  return folders;
}

DosResult<std::string> LinuxPaths::currentDirectory() {
  return dosFormOfFolders(workingDirectory());
}

DosResult<FolderRef> LinuxPaths::root() {
  if (!root_) {
    Descriptor fd(hostCalls().openat(AT_FDCWD, "/", kFolderFlags, 0));
    if (!fd) return failureOf(folderFailureOf(errno));
    root_ = std::make_shared<const HostFolder>(std::move(fd));
  }
  return root_;
}

DosResult<FolderRef> LinuxPaths::enter(const FolderRef& parent, const std::string& name, int& links,
                                       const std::string* walked) {
  if (name == "." || name.empty()) return parent;
  if (name == "..") {
    // The folder's own parent, as the kernel finds it: no name leads there.
    Descriptor fd(hostCalls().openat(parent->fd(), "..", kFolderFlags, 0));
    if (!fd) return failureOf(folderFailureOf(errno));
    return std::make_shared<const HostFolder>(std::move(fd));
  }
  Descriptor fd(hostCalls().openat(parent->fd(), name.c_str(), kFolderFlags, 0));
  if (fd) return std::make_shared<const HostFolder>(std::move(fd));
  const int hostError = errno;
  // Refused as no folder: it may be a link to one.
  struct stat link;
  if ((hostError != ENOTDIR && hostError != ELOOP) ||
      hostCalls().fstatat(parent->fd(), name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISLNK(link.st_mode))
    return failureOf(folderFailureOf(hostError));
  // Judged before its text is read: where the rule lets it be followed, no
  // other account can put another link in its place meanwhile.
  const struct stat* folder = parent->status();
  if (!folder) return failureOf(refuseLink(std::nullopt));
  std::optional<uid_t> bound;
  if (auto refused = unsafeTransition(bound, link, folder)) {
    if (walked) nameLink(*refused, *walked);
    return failureOf(refuseLink(refused));
  }
  auto text = linkText(parent->fd(), name);
  if (!text) return failureOf(folderFailureOf(hostError));
  if (--links < 0) return failureOf(dosFailureOfErrno(ELOOP));
  auto reached = walkHostPath(parent, *text, links);
  if (!reached) return reached;
  const struct stat* reachedStatus = (*reached)->status();
  if (!reachedStatus) return failureOf(refuseLink(std::nullopt));
  if (auto refused = unsafeTransition(bound, *reachedStatus, nullptr))
    return failureOf(refuseLink(refused));
  return reached;
}

DosResult<FolderRef> LinuxPaths::walkHostPath(FolderRef from, const std::string& hostPath,
                                              int& links) {
  if (hostPath.starts_with('/')) {
    auto top = root();
    if (!top) return top;
    from = *top;
  }
  for (const std::string& name : splitNames(hostPath, "/")) {
    auto next = enter(from, name, links);
    if (!next) return next;
    from = std::move(*next);
  }
  return from;
}

DosResult<FolderRef> LinuxPaths::folderAt(const std::string& hostDirectory) {
  if (hostDirectory == "/" || hostDirectory.empty()) return root();
  auto kept = folders_.find(hostDirectory);
  if (kept != folders_.end() && kept->second.opened) return kept->second.opened;
  const std::size_t slash = hostDirectory.rfind('/');
  auto parent = folderAt(slash == 0 ? "/" : hostDirectory.substr(0, slash));
  if (!parent) return parent;
  int links = kLinksFollowed;
  auto opened = enter(*parent, hostDirectory.substr(slash + 1), links, &hostDirectory);
  // Only a folder opened is kept: one that cannot be is asked again.
  if (opened) folders_[hostDirectory].opened = *opened;
  return opened;
}

const std::vector<FoldedName>* LinuxPaths::namesAt(const std::string& hostDirectory) {
  auto kept = folders_.find(hostDirectory);
  if (kept != folders_.end() && kept->second.names) return &*kept->second.names;
  auto folder = folderAt(hostDirectory);
  if (!folder) return nullptr;
  // Only a listing is kept: a folder that cannot be listed is asked again.
  auto names = listDirectory((*folder)->fd());
  if (!names) return nullptr;
  Folder& entry = folders_[hostDirectory];
  entry.opened = *folder;
  return &entry.names.emplace(std::move(*names));
}

const std::vector<FoldedName>* LinuxPaths::namesIn(const HostPath& path) {
  return namesAt(path.directory);
}

void LinuxPaths::changedIn(const std::string& hostDirectory) {
  // A folder below it may have been renamed or deleted with its entry; the
  // folder itself is still the one that was opened.
  std::string below = hostDirectory;
  if (below.empty() || below.back() != '/') below += '/';
  for (auto it = folders_.begin(); it != folders_.end();) {
    if (it->first == hostDirectory) {
      it->second.names.reset();
      ++it;
    } else if (it->first.starts_with(below)) {
      it = folders_.erase(it);
    } else {
      ++it;
    }
  }
}

std::optional<std::string> LinuxPaths::lookUp(const std::string& hostDirectory,
                                              const std::string& dosName) {
  if (auto names = namesAt(hostDirectory)) return chooseHostName(*names, dosName);
  // A directory that may be searched but not listed: only the DOS name as
  // written, or in small letters, can be found in it.
  auto folder = folderAt(hostDirectory);
  if (!folder) return std::nullopt;
  std::string asWritten = hostNameForNew(dosName);
  std::string small = dosLower(asWritten);
  for (const std::string& candidate : {asWritten, small}) {
    struct stat status;
    if (hostCalls().fstatat((*folder)->fd(), candidate.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0)
      return candidate;
  }
  return std::nullopt;
}

DosFailure LinuxPaths::refuseLink(std::optional<RefusalReason> reason) {
  return DosFailure{AccessDenied, AccessDenied, false, std::move(reason)};
}

DosResult<HostPath> LinuxPaths::resolve(const std::string& dosPath) {
  if (dosPath.size() < 2 || dosPath[1] != ':' || (dosPath[0] != 'C' && dosPath[0] != 'c'))
    return dosFailure(PathNotFound);
  auto resolved = walkDosPath<HostPath>(
      "/", std::string_view(dosPath).substr(2),
      [this] {
        const auto& folders = workingDirectory();
        return folders ? &*folders : nullptr;
      },
      [this](const std::string& directory, const std::string& name) {
        return lookUp(directory, name);
      },
      joinHostPath,
      [this](HostPath& path) -> std::optional<DosFailure> {
        auto folder = folderAt(path.directory);
        if (!folder) return folder.error();
        path.folder = std::move(*folder);
        return std::nullopt;
      });
  if (resolved) {
    resolved->dosPath = dosPath;
  } else if (auto& reason = resolved.error().reason) {
    // A folder's link was named by its host path as walked.
    if (auto* shared = std::get_if<refusal::LinkInSharedFolder>(&*reason);
        shared && !shared->link.empty())
      shared->link = dosPathOfWalked(dosPath, shared->link);
  }
  return resolved;
}

DosResult<FileAt> LinuxPaths::followLinks(const HostPath& path) {
  FileAt at{path.folder, path.name(), std::nullopt};
  int links = kLinksFollowed;
  struct stat link;
  while (hostCalls().fstatat(at.folder->fd(), at.name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISLNK(link.st_mode)) {
    if (--links < 0) return failureOf(dosFailureOfErrno(ELOOP));
    const struct stat* holder = at.folder->status();
    if (!holder) return failureOf(refuseLink(std::nullopt));
    if (auto refused = unsafeTransition(at.requiredOwner, link, holder)) {
      // The path's own name is the first link followed.
      if (links == kLinksFollowed - 1) nameLink(*refused, path.dosPath);
      return failureOf(refuseLink(refused));
    }
    auto text = linkText(at.folder->fd(), at.name);
    if (!text) break;
    const std::size_t slash = text->rfind('/');
    const std::string folder = slash == std::string::npos ? "" : text->substr(0, slash + 1);
    std::string name = slash == std::string::npos ? *text : text->substr(slash + 1);
    auto reached = walkHostPath(at.folder, folder, links);
    if (!reached) return std::unexpected(reached.error());
    at.folder = std::move(*reached);
    // A link to a folder names the folder itself.
    at.name = name.empty() ? "." : std::move(name);
  }
  return at;
}

DosFailure LinuxPaths::failureIn(int hostError, const HostFolder& folder) {
  struct stat status;
  const bool there = hostCalls().fstat(folder.fd(), &status) == 0 && status.st_nlink > 0;
  return entryFailureOfErrno(hostError, there);
}

}  // namespace queldar::platform
