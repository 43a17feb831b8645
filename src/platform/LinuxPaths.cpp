#include "platform/LinuxPaths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/DosNameBytes.h"
#include "platform/HostNames.h"
#include "platform/LinuxErrors.h"
#include "platform/LinuxHostCalls.h"

namespace queldar::platform {

namespace {

bool statsAsDirectory(const std::string& hostPath) {
  struct stat status;
  return hostCalls().fstatat(AT_FDCWD, hostPath.c_str(), &status, 0) == 0 &&
         S_ISDIR(status.st_mode);
}

// The host names of a directory, read straight from the descriptor: a
// directory stream would also ask for the folder's status first. A listing
// leaves the folder's access time alone where the run may ask so (its owner,
// or root): a folder made dirty by it is written again by the sync of every
// file made in it.
std::optional<std::vector<FoldedName>> listDirectory(const std::string& hostDirectory) {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  int fd = hostCalls().openat(AT_FDCWD, hostDirectory.c_str(), flags | O_NOATIME, 0);
  if (fd < 0 && errno == EPERM) fd = hostCalls().openat(AT_FDCWD, hostDirectory.c_str(), flags, 0);
  if (fd < 0) return std::nullopt;
  alignas(dirent64) char buffer[32 * 1024];
  std::optional<std::vector<FoldedName>> names(std::in_place);
  while (names) {
    const ssize_t got = hostCalls().getdents64(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) names.reset();
      break;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names->push_back(foldHostName(std::string(name)));
    }
  }
  hostCalls().close(fd);
  return names;
}

}  // namespace

std::string joinHostPath(const std::string& directory, const std::string& name) {
  if (directory.empty() || directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

std::string HostPath::entryIn(const std::string& name) const {
  return joinHostPath(directory, name);
}

std::string HostPath::full() const { return entryIn(hostName.value_or(hostNameForNew(dosName))); }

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

const std::vector<FoldedName>* LinuxPaths::namesIn(const std::string& hostDirectory) {
  auto kept = listed_.find(hostDirectory);
  if (kept != listed_.end()) return &kept->second;
  // Only a listing is kept: a folder that cannot be listed is asked again.
  auto names = listDirectory(hostDirectory);
  if (!names) return nullptr;
  return &listed_.insert_or_assign(hostDirectory, std::move(*names)).first->second;
}

void LinuxPaths::changedIn(const std::string& hostDirectory) {
  // A folder below it may have been renamed or deleted with its entry.
  std::string below = hostDirectory;
  if (below.empty() || below.back() != '/') below += '/';
  for (auto it = listed_.begin(); it != listed_.end();) {
    if (it->first == hostDirectory || it->first.starts_with(below))
      it = listed_.erase(it);
    else
      ++it;
  }
}

bool LinuxPaths::isDirectory(const std::string& hostDirectory) {
  // A folder that was listed is one; the listing is wanted next anyway.
  return namesIn(hostDirectory) != nullptr || statsAsDirectory(hostDirectory);
}

std::optional<std::string> LinuxPaths::lookUp(const std::string& hostDirectory,
                                              const std::string& dosName) {
  if (auto names = namesIn(hostDirectory)) return chooseHostName(*names, dosName);
  // A directory that may be searched but not listed: only the DOS name as
  // written, or in small letters, can be found in it.
  std::string asWritten = hostNameForNew(dosName);
  std::string small = dosLower(asWritten);
  for (const std::string& candidate : {asWritten, small}) {
    struct stat status;
    if (hostCalls().fstatat(AT_FDCWD, joinHostPath(hostDirectory, candidate).c_str(), &status,
                            AT_SYMLINK_NOFOLLOW) == 0)
      return candidate;
  }
  return std::nullopt;
}

DosResult<HostPath> LinuxPaths::resolve(const std::string& dosPath) {
  if (dosPath.size() < 2 || dosPath[1] != ':' || (dosPath[0] != 'C' && dosPath[0] != 'c'))
    return dosFailure(PathNotFound);
  return walkDosPath<HostPath>(
      "/", std::string_view(dosPath).substr(2),
      [this] {
        const auto& folders = workingDirectory();
        return folders ? &*folders : nullptr;
      },
      [this](const std::string& directory, const std::string& name) {
        return lookUp(directory, name);
      },
      joinHostPath, [this](const std::string& directory) { return isDirectory(directory); });
}

DosFailure LinuxPaths::failureIn(int hostError, const std::string& hostDirectory) {
  return entryFailureOfErrno(hostError, statsAsDirectory(hostDirectory));
}

}  // namespace queldar::platform
