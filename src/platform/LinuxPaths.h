// Where a full DOS path lies in the host file system: drive C: is the host
// root, and each DOS name is found among the host names of its directory.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/DosServices.h"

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

class LinuxPaths {
 public:
  // The process's working directory in DOS form ("" for the root); path not
  // found when one of its names has no DOS form.
  DosResult<std::string> currentDirectory() const;

  // Path not found when a directory of the path is missing or is no
  // directory; an invalid drive is a missing path too.
  DosResult<HostPath> resolve(const std::string& dosPath) const;

  // The host names of a directory; none when it cannot be listed.
  static std::optional<std::vector<std::string>> listDirectory(const std::string& hostDirectory);

  // ENOENT read against the parent: FileNotFound while the directory is
  // there, PathNotFound once it is not.
  static DosFailure failureIn(int hostError, const std::string& hostDirectory);

 private:
  std::optional<std::string> lookUp(const std::string& hostDirectory,
                                    const std::string& dosName) const;
};

std::string joinHostPath(const std::string& directory, const std::string& name);

}  // namespace queldar::platform
