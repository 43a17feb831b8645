#include "platform/LinuxPaths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "platform/DosNameBytes.h"
#include "platform/HostNames.h"
#include "platform/HostPathWalk.h"
#include "platform/LinuxErrors.h"

namespace queldar::platform {

namespace {

bool isDirectory(const std::string& hostPath) {
  struct stat status;
  return ::stat(hostPath.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The working directory's folders: a relative DOS name is resolved through
// these, not looked up again, so that it always lands inside the working
// directory.
std::optional<HostFolders<std::string>> workingDirectory() {
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  if (!cwd) return std::nullopt;
  HostFolders<std::string> result;
  result.hostNames = splitNames(cwd.get(), "/");
  for (const std::string& name : result.hostNames) {
    auto form = dosFormOf(name);
    if (!form) break;
    result.dosNames.push_back(*form);
  }
  return result;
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

DosResult<std::string> LinuxPaths::currentDirectory() const {
  return dosFormOfFolders(workingDirectory());
}

std::optional<std::vector<std::string>> LinuxPaths::listDirectory(
    const std::string& hostDirectory) {
  struct Closer {
    void operator()(DIR* dir) const { ::closedir(dir); }
  };
  std::unique_ptr<DIR, Closer> dir(::opendir(hostDirectory.c_str()));
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  return names;
}

std::optional<std::string> LinuxPaths::lookUp(const std::string& hostDirectory,
                                              const std::string& dosName) const {
  if (auto names = listDirectory(hostDirectory)) return chooseHostName(*names, dosName);
  // A directory that may be searched but not listed: only the DOS name as
  // written, or in small letters, can be found in it.
  std::string asWritten = hostNameForNew(dosName);
  std::string small = dosLower(asWritten);
  for (const std::string& candidate : {asWritten, small}) {
    struct stat status;
    if (::lstat(joinHostPath(hostDirectory, candidate).c_str(), &status) == 0) return candidate;
  }
  return std::nullopt;
}

DosResult<HostPath> LinuxPaths::resolve(const std::string& dosPath) const {
  if (dosPath.size() < 2 || dosPath[1] != ':' || (dosPath[0] != 'C' && dosPath[0] != 'c'))
    return dosFailure(PathNotFound);
  return walkDosPath<HostPath>(
      "/", std::string_view(dosPath).substr(2), workingDirectory,
      [this](const std::string& directory, const std::string& name) {
        return lookUp(directory, name);
      },
      joinHostPath, isDirectory);
}

DosFailure LinuxPaths::failureIn(int hostError, const std::string& hostDirectory) {
  return entryFailureOfErrno(hostError, isDirectory(hostDirectory));
}

}  // namespace queldar::platform
