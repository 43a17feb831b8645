// Where a full DOS path lies in the host file system: drive C: is the host
// root, and each DOS name is found among the host names of its directory.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/DosServices.h"
#include "platform/HostPathWalk.h"

namespace queldar::platform {

// A DOS path whose directory exists on the host, with the host entry that its
// last name reaches, when one does.
struct HostPath {
  std::string directory;                // host path of the directory: "/", "/srv/bbs"
  std::string dosName;                  // the last DOS name as given ("" for the root)
  std::optional<std::string> hostName;  // the existing host entry it reaches

  // The host path of the entry, or of the name to make when there is none.
  std::string full() const;
  std::string entryIn(const std::string& name) const;
};

// One run's view of the host's folders. The working directory is taken once:
// it does not change during a run. A folder is listed once, and its names
// serve every later lookup in it until the run itself makes, deletes or
// renames something there (changedIn). What other programs change meanwhile
// shows when the name is used: every call that reaches a file asks the disk.
class LinuxPaths {
 public:
  // The process's working directory in DOS form ("" for the root); path not
  // found when one of its names has no DOS form.
  DosResult<std::string> currentDirectory();

  // Path not found when a directory of the path is missing or is no
  // directory; an invalid drive is a missing path too.
  DosResult<HostPath> resolve(const std::string& dosPath);

  // The host names of a directory; none when it cannot be listed.
  const std::vector<std::string>* namesIn(const std::string& hostDirectory);

  // This run made, deleted or renamed an entry of the directory: its names,
  // and those of the folders below it, are listed again when next needed.
  void changedIn(const std::string& hostDirectory);

  // ENOENT read against the parent: FileNotFound while the directory is
  // there, PathNotFound once it is not.
  static DosFailure failureIn(int hostError, const std::string& hostDirectory);

 private:
  const std::optional<HostFolders<std::string>>& workingDirectory();
  bool isDirectory(const std::string& hostDirectory);
  std::optional<std::string> lookUp(const std::string& hostDirectory, const std::string& dosName);

  std::optional<std::optional<HostFolders<std::string>>> working_;  // once taken
  std::map<std::string, std::vector<std::string>> listed_;
};

std::string joinHostPath(const std::string& directory, const std::string& name);

}  // namespace queldar::platform
