// Where a full DOS path lies in the host file system: drive C: is the host
// root, and each DOS name is found among the host names of its directory.
// The folders on the way are opened one by one, and a symbolic link among
// them is followed only where following it is safe; every call that then
// reaches a file names it relative to its folder's descriptor.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DosServices.h"
#include "platform/HostNames.h"
#include "platform/HostPathWalk.h"
#include "platform/LinuxDescriptor.h"

namespace queldar::platform {

// The user the run acts for, which stays the same for the whole run.
uid_t runUser();
// The users whose files and folders the rules trust: root and the run's.
inline bool trustedUser(uid_t user) { return user == 0 || user == runUser(); }

// A folder the run has opened, as a descriptor that names nothing else
// whatever happens to the names on its way.
class HostFolder {
 public:
  explicit HostFolder(Descriptor fd) : fd_(std::move(fd)) {}
  int fd() const { return fd_.get(); }
  // Its status (owner and mode), asked once; none when it cannot be asked.
  const struct stat* status() const;
  std::optional<uid_t> owner() const;

 private:
  Descriptor fd_;
  mutable std::optional<struct stat> status_;
};

// Whether accounts other than the folder's owner may make, remove or rename
// names in it: its group or others may write it (with an access control
// list, the group bits are the mask of every entry but the owner's).
inline bool othersMayChange(const struct stat& folder) { return (folder.st_mode & 022) != 0; }

// The one rule by which a walk goes on through symbolic links, judged at
// every link it meets and at what its links led to. `bound` is the account
// whose files and folders alone the walk may still reach: none while no
// account but root and the run's user could have made or changed the links
// it followed. With `folder`, `next` is a link found there: one in a folder
// that others may change is followed only where the folder is sticky and the
// link root's or the run's user's; one in a folder of another account binds
// the walk to that account, and a walk already bound to another is refused.
// Without, `next` is what the links led to, which must be the bound account's.
std::optional<RefusalReason> unsafeTransition(std::optional<uid_t>& bound, const struct stat& next,
                                              const struct stat* folder);

using FolderRef = std::shared_ptr<const HostFolder>;

// A DOS path whose directory exists on the host, with the host entry that its
// last name reaches, when one does.
struct HostPath {
  std::string directory;                // host path of the directory as walked: "/", "/srv/bbs"
  FolderRef folder;                     // the directory, opened
  std::string dosName;                  // the last DOS name as given ("" for the root)
  std::optional<std::string> hostName;  // the existing host entry it reaches
  std::string dosPath;                  // the full DOS path it was resolved from

  // The host name of the entry, or the name to make when there is none.
  std::string name() const;
  int folderFd() const { return folder->fd(); }
};

// Calls `each` with the name of every entry of the open folder but . and ..,
// until it answers true. False when the folder could not be read to its end.
bool forEachEntry(int folder, const std::function<bool(std::string_view)>& each);

// Where a file to be read lies once the symbolic links at its name are
// followed: the folder and the name of a file that is no link, and the
// account that the file opened there must belong to, when the links bound
// the walk to one (unsafeTransition).
struct FileAt {
  FolderRef folder;
  std::string name;
  std::optional<uid_t> requiredOwner;
};

// One run's view of the host's folders. The working directory is taken once:
// it does not change during a run. A folder is opened once and listed once,
// and its names serve every later lookup in it until the run itself makes,
// deletes or renames something there (changedIn). What other programs change
// meanwhile shows when the name is used: every call that reaches a file asks
// the disk.
//
// A symbolic link is followed by the rule of unsafeTransition, at every
// link on the way; any other is refused as access denied. So a run as root in
// a board another account may write reaches nothing through links that
// account could have made that the account could not reach itself.
class LinuxPaths {
 public:
  // The process's working directory in DOS form ("" for the root); path not
  // found when one of its names has no DOS form.
  DosResult<std::string> currentDirectory();

  // Path not found when a directory of the path is missing or is no
  // directory; an invalid drive is a missing path too. Access denied when a
  // link on the way may not be followed.
  DosResult<HostPath> resolve(const std::string& dosPath);

  // The existing file a path names, its links followed as above.
  DosResult<FileAt> followLinks(const HostPath& path);

  // The host names of the path's directory, each with its DOS form; none
  // when it cannot be listed.
  const std::vector<FoldedName>* namesIn(const HostPath& path);

  // This run made, deleted or renamed an entry of the directory: its names,
  // and those of the folders below it, are listed again when next needed,
  // and the folders below it opened again.
  void changedIn(const std::string& hostDirectory);

  // ENOENT read against the folder: FileNotFound while the folder is there,
  // PathNotFound once it is gone.
  static DosFailure failureIn(int hostError, const HostFolder& folder);

 private:
  struct Folder {
    FolderRef opened;
    std::optional<std::vector<FoldedName>> names;
  };

  const std::optional<HostFolders<std::string>>& workingDirectory();
  DosResult<FolderRef> root();
  // The folder at a host path as the walk reached it, opened once.
  DosResult<FolderRef> folderAt(const std::string& hostDirectory);
  // The folder `name` of `parent`: a link there is followed, while `links`
  // last, under the rule above. `walked` is the host path as walked of that
  // name, where it is one of a DOS path's: a refusal of the link there names
  // it.
  DosResult<FolderRef> enter(const FolderRef& parent, const std::string& name, int& links,
                             const std::string* walked = nullptr);
  // The folder a link's text leads to from `from`.
  DosResult<FolderRef> walkHostPath(FolderRef from, const std::string& hostPath, int& links);
  const std::vector<FoldedName>* namesAt(const std::string& hostDirectory);
  std::optional<std::string> lookUp(const std::string& hostDirectory, const std::string& dosName);

  // Refuses a link by the rule: access denied, with why.
  static DosFailure refuseLink(std::optional<RefusalReason> reason);

  std::optional<std::optional<HostFolders<std::string>>> working_;  // once taken
  FolderRef root_;
  std::map<std::string, Folder> folders_;
};

std::string joinHostPath(const std::string& directory, const std::string& name);

}  // namespace queldar::platform
